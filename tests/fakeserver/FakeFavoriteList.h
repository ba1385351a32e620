#pragma once

#include <string>
#include <vector>

// One of an account's favourite lists: the full server paths it holds, in order.
class FakeFavoriteList {
public:
    std::string id;
    std::string name;
    std::string type = "favorites";
    std::vector<std::string> paths;
};

#pragma once

// What an account may do with one path, as "/core/getaccessdetailsforpath" reports it.
class FakePermission {
public:
    bool read = true;
    bool write = true;
};

#pragma once

#include <string>
#include <utility>
#include <vector>

// Builds replies in the shape the server uses: a root element holding optional <meta> elements and
// flat records, each a list of child elements with text.
class FakeXmlReply {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    explicit FakeXmlReply(std::string root);
    FakeXmlReply& meta(Fields fields);
    FakeXmlReply& record(const std::string& name, Fields fields);
    std::string str() const;

    // The usual reply of a command: <commands><command><type/><result/><message/></command></commands>.
    static std::string command(const std::string& type, const std::string& result, const std::string& message);

private:
    struct Element {
        std::string name;
        Fields fields;
    };
    std::string m_root;
    std::vector<Element> m_elements;
};

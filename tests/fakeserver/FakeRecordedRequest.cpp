/*
 * Answers the questions tests ask of one recorded request: its path, headers, query and form
 * fields, cookies and multipart parts. Each answer is worked out again from the raw fields on
 * every call; nothing is cached. Header and cookie names are matched case-blind, form and part
 * names exactly. Form and query text is decoded by Poco's HTMLForm, and cookies are split by
 * Poco's parameter splitter.
 */
#include "FakeRecordedRequest.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/String.h>

#include <sstream>

namespace {
// Wraps the text in a dummy POST request with the urlencoded content type, so HTMLForm reads the
// stream as a form body. Each decoded pair is copied out, and a repeated name gives one pair per
// occurrence.
std::vector<std::pair<std::string, std::string>> decodeUrlEncoded(const std::string& text)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/");
    request.setContentType("application/x-www-form-urlencoded");
    std::istringstream in(text);
    Poco::Net::HTMLForm form;
    // A limit of 0 lifts HTMLForm's cap on the number of fields, so a long form is decoded whole
    // instead of being rejected.
    form.setFieldLimit(0);
    form.load(request, in);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : form)
        fields.emplace_back(field.first, field.second);
    return fields;
}
} // namespace

std::string FakeRecordedRequest::path() const
{
    std::string rest = target;
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos && scheme < rest.find('/')) {
        const auto slash = rest.find('/', scheme + 3);
        rest = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    }
    const auto q = rest.find('?');
    return q == std::string::npos ? rest : rest.substr(0, q);
}

std::string FakeRecordedRequest::header(const std::string& name) const
{
    // The first header with that name wins. An absent header and an empty one both give "", so use
    // hasHeader to tell them apart.
    for (const auto& [n, v] : headers) {
        if (Poco::icompare(n, name) == 0)
            return v;
    }
    return std::string();
}

bool FakeRecordedRequest::hasHeader(const std::string& name) const
{
    for (const auto& h : headers) {
        if (Poco::icompare(h.first, name) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> FakeRecordedRequest::headerNames() const
{
    std::vector<std::string> names;
    // Names keep the case they were received in, and a repeated header appears once per
    // occurrence.
    for (const auto& h : headers)
        names.push_back(h.first);
    return names;
}

const FakeFormPart* FakeRecordedRequest::part(const std::string& name) const
{
    // The returned pointer points into `parts`, so it is valid only while this request object
    // lives and its parts are not changed.
    for (const auto& p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

FakeRecordedRequest FakeRecordedRequest::withoutContents() const
{
    // Everything is copied, including the captured body. Only each part's content is reset to an
    // empty FakeContent.
    FakeRecordedRequest copy = *this;
    for (auto& p : copy.parts)
        p.content = FakeContent();
    return copy;
}

std::vector<std::pair<std::string, std::string>> FakeRecordedRequest::queryFields() const
{
    const auto q = target.find('?');
    // With no '?' the result is empty. A bare trailing '?' decodes an empty query.
    return q == std::string::npos ? decltype(queryFields())() : decodeUrlEncoded(target.substr(q + 1));
}

std::vector<std::pair<std::string, std::string>> FakeRecordedRequest::formFields() const
{
    // Decodes the raw body whatever the request's Content-Type says.
    return decodeUrlEncoded(body);
}

std::string FakeRecordedRequest::formValue(const std::string& name) const
{
    // Decodes the whole body again on each call and returns the first field with that name.
    for (const auto& [n, v] : formFields()) {
        if (n == name)
            return v;
    }
    return std::string();
}

bool FakeRecordedRequest::hasFormField(const std::string& name) const
{
    for (const auto& field : formFields()) {
        if (field.first == name)
            return true;
    }
    return false;
}

std::map<std::string, std::string> FakeRecordedRequest::cookies() const
{
    std::map<std::string, std::string> result;
    Poco::Net::NameValueCollection parsed;
    // All Cookie headers are merged into one collection. When a name appears more than once, the
    // value iterated last overwrites the earlier ones in the map.
    for (const auto& [n, v] : headers) {
        if (Poco::icompare(n, "Cookie") == 0)
            Poco::Net::MessageHeader::splitParameters(v.begin(), v.end(), parsed);
    }
    for (const auto& [n, v] : parsed)
        result[n] = v;
    return result;
}

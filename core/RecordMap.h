#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

// One record of a server reply, a file-listing entry or the settings: field name to text,
// ordered byte-wise by field name. Records are shared, not copied, as they travel.
using RecordMap = std::shared_ptr<std::map<std::string, std::string>>;
using RecordList = std::vector<RecordMap>;

inline RecordMap makeRecordMap() { return std::make_shared<std::map<std::string, std::string>>(); }

// The field's text, or empty text when the record or the field is missing.
inline std::string recordValue(const RecordMap& record, const std::string& key)
{
    if (!record)
        return std::string();
    auto it = record->find(key);
    return it == record->end() ? std::string() : it->second;
}

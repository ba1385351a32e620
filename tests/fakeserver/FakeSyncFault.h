#pragma once

#include "FakeXmlReply.h"

#include <vector>

// What the fake server does to one sync delta reply that a plain per-path fault cannot express:
// wrong meta values, a record that is no record, or records a real tree could never hold.
class FakeSyncFault {
public:
    enum class Kind {
        ExtraRecords,    // append `records` as they are (numrecords counts them)
        WrongNumRecords, // announce one record more than the reply holds
        BadUuid,         // the first record's id is no UUID
        WrongProtocol,   // "syncprotocolversion" is "1"
        NotGzip,         // mark the reply gzip-compressed but send it plain
        NotServerOk,     // meta "status" is not "SERVEROK"
    };

    Kind kind = Kind::ExtraRecords;
    std::vector<FakeXmlReply::Fields> records;

    static FakeSyncFault of(Kind kind)
    {
        FakeSyncFault fault;
        fault.kind = kind;
        return fault;
    }
    static FakeSyncFault extraRecords(std::vector<FakeXmlReply::Fields> records)
    {
        FakeSyncFault fault;
        fault.records = std::move(records);
        return fault;
    }
};

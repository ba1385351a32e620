#pragma once

#include "OmbrixXmlHandler.h"
#include "RecordMap.h"

#include <istream>
#include <string>

namespace Ombrix {

// Reads whole server replies with an OmbrixXmlHandler.
class OmbrixXmlParser {
public:
    // Parses the stream for the records named `recordName`. A malformed document is logged and
    // yields the records completed before the error; meta records are not returned.
    static RecordList parseOmbrixXML(const std::string& recordName, std::istream& in);

    // Feeds the stream to `handler` with the parser set-up every reader of a reply shares:
    // namespaces on (elements match by local name), the handler also as lexical handler, and
    // no external entity ever fetched. Raises the parser's exception on a malformed document, and
    // Poco::DataFormatException when the handler refused the reply (a cap, a DTD).
    static void parse(OmbrixXmlHandler& handler, std::istream& in);
};

} // namespace Ombrix

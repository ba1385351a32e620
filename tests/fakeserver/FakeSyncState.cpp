/*
 * Turns sync status texts back into change counters and names the editor of a client's changes.
 */
#include "FakeSyncState.h"

#include <Poco/NumberParser.h>

std::uint64_t FakeSyncState::statusSeq(const std::string& text)
{
    const std::string prefix = "seq=";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return 0;
    // For "seq=42&peer=server" the digits are "42"; without '&' the rest of the text is taken, and
    // unparsable digits give 0.
    const std::string digits = text.substr(prefix.size(), text.find('&') - prefix.size());
    Poco::UInt64 seq = 0;
    return Poco::NumberParser::tryParseUnsigned64(digits, seq) ? seq : 0;
}

FakeFileTree::Editor FakeSyncState::editorFor(const std::string& clientId) const
{
    FakeFileTree::Editor editor;
    editor.peer = clientId;
    auto it = friendlyByClient.find(clientId);
    // A client that never sent "friendly" is shown by its client id.
    editor.friendly = it == friendlyByClient.end() ? clientId : it->second;
    return editor;
}

#pragma once

#include <cstdint>
#include <string>

namespace Ombrix {

// The one-part multipart body of an upload, around the file's bytes: the opening delimiter and
// part header before them, the end of the part and the closing delimiter after them. The file
// name is written as it is; a name holding '"', CR or LF cannot be written unambiguously (it
// could end the quoted text and forge header parameters or lines) and is refused by the
// uploads before anything is sent (isSendableName).
// The boundary is the fixed one unless the file itself holds its delimiter (a saved upload, say):
// then the sender starts over with a random one, as the server would otherwise end the file there.
class OmbrixUploadBody {
public:
    static const std::string BOUNDARY;

    explicit OmbrixUploadBody(const std::string& fileName, const std::string& boundary = BOUNDARY);

    // The fixed boundary followed by random hexadecimal digits.
    static std::string randomBoundary();
    std::string contentType() const; // "multipart/form-data; boundary=" and the boundary
    // What must not occur in the content: CR LF, two hyphens and the boundary.
    const std::string& delimiter() const { return m_delimiter; }
    static bool isSendableName(const std::string& name);
    // The name under which a local file is uploaded: the path's last component after '/' (a '\'
    // is part of a Linux file name, not a separator).
    static std::string uploadName(const std::string& localPath);

    const std::string& head() const { return m_head; }
    const std::string& tail() const { return m_tail; }
    // The Content-Length of a body around `contentSize` bytes.
    std::int64_t contentLength(std::int64_t contentSize) const;

private:
    std::string m_boundary;
    std::string m_delimiter;
    std::string m_head;
    std::string m_tail;
};

} // namespace Ombrix

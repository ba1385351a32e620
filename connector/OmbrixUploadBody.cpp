/*
 * Builds the text around an uploaded file's bytes as a one-part form named "filedata". The sender
 * writes head(), then the file, then tail(), and announces contentLength(). contentType() names
 * the same boundary that appears in the head and tail.
 */
#include "OmbrixUploadBody.h"

#include <cstdint>
#include <random>

namespace Ombrix {

const std::string OmbrixUploadBody::BOUNDARY = "---------------------------248221545120005";

// m_delimiter is the CR LF-prefixed boundary the sender looks for in the file. m_tail is that
// delimiter followed by "--" and CR LF.
OmbrixUploadBody::OmbrixUploadBody(const std::string& fileName, const std::string& boundary)
    : m_boundary(boundary), m_delimiter("\r\n--" + boundary),
      m_head("--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"filedata\"; filename=\"" +
             fileName + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n"),
      m_tail("\r\n--" + boundary + "--\r\n")
{
}

std::string OmbrixUploadBody::randomBoundary()
{
    static const char HEX[] = "0123456789abcdef";
    std::random_device random;
    std::string boundary = BOUNDARY;
    // Eight digits per draw: each draw of the device is a system call.
    std::uint32_t bits = 0;
    // Each draw feeds eight hex digits, low nibble first, with a 4-bit shift per digit. The 24
    // digits take three draws, at i = 0, 8 and 16.
    for (int i = 0; i < 24; ++i, bits >>= 4) {
        if (i % 8 == 0)
            bits = static_cast<std::uint32_t>(random());
        boundary += HEX[bits & 0xF];
    }
    return boundary;
}

std::string OmbrixUploadBody::contentType() const { return "multipart/form-data; boundary=" + m_boundary; }

bool OmbrixUploadBody::isSendableName(const std::string& name)
{
    return name.find_first_of("\"\r\n") == std::string::npos;
}

std::string OmbrixUploadBody::uploadName(const std::string& localPath)
{
    // Only '/' splits. A path without '/' comes back whole, and a trailing '/' gives an empty
    // name.
    const std::size_t slash = localPath.rfind('/');
    return slash == std::string::npos ? localPath : localPath.substr(slash + 1);
}

std::int64_t OmbrixUploadBody::contentLength(std::int64_t contentSize) const
{
    // The delimiter is not added separately because it is already the start of the tail.
    return static_cast<std::int64_t>(m_head.size() + m_tail.size()) + contentSize;
}

} // namespace Ombrix

/*
 * Mints test certificates by running the openssl command in a folder the object owns. The
 * constructor first makes a self-signed CA key and certificate there, and every later certificate
 * is signed with them. issueServerCertificate and issueClientCertificate each build an extension
 * text and hand it to issue. issue makes a new key and signing request, has the CA sign it, and
 * joins certificate and key into one file. Every command goes through runOpenssl, so a failing
 * step throws with openssl's own output.
 */
#include "TestCertificateAuthority.h"

#include <Poco/File.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates any earlier file of that name, so issuing the same stem again rewrites the extension
// and combined files instead of appending to them.
void writeAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Keeps letters, digits, dots and dashes and turns every other byte into an underscore so a name
// can form a file name; "my host:1" gives "my_host_1" and "::1" gives "__1".
std::string fileStem(const std::string& name)
{
    std::string stem;
    for (char c : name)
        stem += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return stem;
}
} // namespace

void TestCertificateAuthority::runOpenssl(const std::vector<std::string>& args, const std::string& folder)
{
    // One pipe takes both standard output and standard error, so a failure message carries
    // whatever openssl printed on either.
    Poco::Pipe output;
    Poco::ProcessHandle handle = Poco::Process::launch("openssl", args, folder, nullptr, &output, &output);
    Poco::PipeInputStream in(output);
    std::string text;
    // The output is read to its end before the wait, so a child that prints more than the pipe
    // holds is drained rather than left blocked.
    Poco::StreamCopier::copyToString(in, text);
    const int rc = handle.wait();
    if (rc != 0) {
        std::string command = "openssl";
        for (const auto& a : args)
            command += " " + a;
        throw std::runtime_error(command + " failed (" + std::to_string(rc) + "): " + text);
    }
}

TestCertificateAuthority::TestCertificateAuthority(std::string folder, const std::string& commonName)
    : m_folder(std::move(folder)), m_certificateFile(m_folder + "/ca.pem"), m_keyFile(m_folder + "/ca.key")
{
    Poco::File(m_folder).createDirectories();
    // A P-256 key left unencrypted by -nodes, valid for two days, with CA:TRUE and keyCertSign so
    // that certificates signed by issue chain to it.
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                m_keyFile, "-out", m_certificateFile, "-days", "2", "-sha256", "-subj", "/CN=" + commonName, "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
               m_folder);
}

TestCertificateAuthority::Issued TestCertificateAuthority::issue(const std::string& stem, const std::string& commonName,
                                                                 const std::string& extensions,
                                                                 const std::string& passphrase)
{
    Issued issued;
    const std::string base = m_folder + "/" + stem;
    issued.certificateFile = base + ".pem";
    issued.privateKeyFile = base + ".key";
    issued.combinedFile = base + ".combined.pem";
    const std::string request = base + ".csr";
    const std::string extFile = base + ".ext";
    // Written to a file because the signing step reads the extensions through -extfile.
    writeAll(extFile, extensions);

    std::vector<std::string> args{"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-keyout", issued.privateKeyFile, "-out", request, "-subj", "/CN=" + commonName};
    // An empty pass phrase leaves the key unencrypted; otherwise openssl encrypts it with the
    // phrase given.
    if (passphrase.empty()) {
        args.push_back("-nodes");
    } else {
        args.push_back("-passout");
        args.push_back("pass:" + passphrase);
    }
    runOpenssl(args, m_folder);
    // -CAcreateserial creates the CA's serial file in the folder if it is not there yet.
    runOpenssl({"x509", "-req", "-in", request, "-CA", m_certificateFile, "-CAkey", m_keyFile, "-CAcreateserial",
                "-out", issued.certificateFile, "-days", "2", "-sha256", "-extfile", extFile},
               m_folder);
    writeAll(issued.combinedFile, readAll(issued.certificateFile) + readAll(issued.privateKeyFile));
    return issued;
}

TestCertificateAuthority::Issued TestCertificateAuthority::issueServerCertificate(const std::string& hostName)
{
    // The TLS library compares host names with the DNS entries (an address given as the host
    // matches an entry that resolves to it, or one written as that address).
    Poco::Net::IPAddress address;
    std::string names = "DNS:" + hostName;
    if (Poco::Net::IPAddress::tryParse(hostName, address))
        names = "IP:" + hostName + "," + names;
    else if (hostName == "localhost")
        names += ",IP:127.0.0.1";
    return issue("server-" + fileStem(hostName), hostName,
                 "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                 "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                     names + "\n",
                 std::string());
}

TestCertificateAuthority::Issued TestCertificateAuthority::issueClientCertificate(const std::string& commonName,
                                                                                  const std::string& passphrase)
{
    // No subjectAltName is added; the client is named only by its common name.
    return issue("client-" + fileStem(commonName), commonName,
                 "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n",
                 passphrase);
}

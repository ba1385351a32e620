// The fake cloud server as a program of its own, for benchmarks, demonstrations and manual tries:
//   fakeserver_app --host 127.0.0.1 --port 8080 --data ./files --account alice:secret
// Files under the data folder appear in the first account's own folder ("/<account>/...").

#include "FakeCloudServer.h"
#include "FakeContentBuilder.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Walks the local folder depth-first and copies it into the account's file tree under
// serverFolder. Each folder is made on the server before its contents are imported, so every file
// lands in a folder that already exists.
void importFolder(FakeServerState& state, const std::string& account, const Poco::Path& folder,
                  const std::string& serverFolder, const std::string& dataFolder)
{
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        const std::string serverPath = serverFolder + "/" + it.name();
        // Links are skipped whether they point to files or folders, so a link back to a parent
        // cannot make the walk recurse without end.
        if (it->isLink())
            continue;
        if (it->isDirectory()) {
            // Changes to the shared data go through state.with, one call per folder or file. The
            // file bytes are read outside it.
            state.with([&](FakeServerData& d) { d.account(account)->files.makeFolder(serverPath); });
            importFolder(state, account, it.path(), serverPath, dataFolder);
        } else if (it->isFile()) {
            // Large files go to the server's data folder piece by piece, never whole into memory.
            Poco::FileInputStream in(it.path().toString());
            FakeContentBuilder content(dataFolder);
            // One mebibyte per read. For example, a 2.5 MiB file is read as 1 MiB, 1 MiB and then
            // a short 0.5 MiB read, after which the stream fails and the loop ends.
            std::vector<char> buffer(1 << 20);
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                // The gcount check skips the final read that finds no bytes at the end of the
                // file.
                if (in.gcount() > 0 && !content.append(buffer.data(), static_cast<std::size_t>(in.gcount())))
                    throw Poco::WriteFileException("cannot store " + it.path().toString() + " in " + dataFolder);
            }
            // The local modification time is carried over, so the server lists the file with the
            // same time.
            const Poco::Timestamp modified = it->getLastModified();
            FakeContent bytes = content.finish();
            state.with([&](FakeServerData& d) { d.account(account)->files.putFile(serverPath, bytes, modified); });
        }
    }
}

// handleOption stores each parsed option in a member, and main builds the server from those
// members only after all options have been read.
class FakeServerApp : public Poco::Util::ServerApplication {
protected:
    void defineOptions(Poco::Util::OptionSet& options) override
    {
        ServerApplication::defineOptions(options);
        options.addOption(Poco::Util::Option("help", "h", "show this help").required(false).repeatable(false));
        options.addOption(Poco::Util::Option("host", "", "address to listen on (default 127.0.0.1)")
                              .required(false).repeatable(false).argument("address"));
        options.addOption(Poco::Util::Option("port", "", "port to listen on (default: any free port)")
                              .required(false).repeatable(false).argument("port"));
        options.addOption(Poco::Util::Option("data", "", "folder whose files the first account holds")
                              .required(false).repeatable(false).argument("folder"));
        // Repeatable, and the order counts: the first account given is the one that receives
        // --data.
        options.addOption(Poco::Util::Option("account", "", "an account, as name:password")
                              .required(false).repeatable(true).argument("name:password"));
        options.addOption(Poco::Util::Option("tls-cert", "", "serve HTTPS with this PEM certificate")
                              .required(false).repeatable(false).argument("file"));
        options.addOption(Poco::Util::Option("tls-key", "", "the PEM key of the certificate")
                              .required(false).repeatable(false).argument("file"));
    }

    void handleOption(const std::string& name, const std::string& value) override
    {
        ServerApplication::handleOption(name, value);
        if (name == "help") {
            m_helpRequested = true;
            // After --help, later options are not handled, so a malformed --account after it
            // cannot throw before the help text is shown.
            stopOptionsProcessing();
        } else if (name == "host") {
            m_options.host = value;
        } else if (name == "port") {
            // parseUnsigned throws on text that is not a number. Without --port the default in
            // Options is kept.
            m_options.port = static_cast<Poco::UInt16>(Poco::NumberParser::parseUnsigned(value));
        } else if (name == "data") {
            m_dataFolder = value;
        } else if (name == "account") {
            const auto colon = value.find(':');
            // A colon at the start would mean an empty name. The split is at the first colon, so
            // "alice:a:b" gives the name "alice" and the password "a:b", and "alice:" gives an
            // empty password.
            if (colon == std::string::npos || colon == 0)
                throw Poco::InvalidArgumentException("--account wants name:password");
            m_accounts.emplace_back(value.substr(0, colon), value.substr(colon + 1));
        } else if (name == "tls-cert") {
            m_options.certificateFile = value;
            // The certificate alone switches TLS on; --tls-key may come before or after it.
            m_options.tls = true;
        } else if (name == "tls-key") {
            m_options.privateKeyFile = value;
        }
    }

    int main(const std::vector<std::string>&) override
    {
        // Help returns before any server is built.
        if (m_helpRequested) {
            Poco::Util::HelpFormatter help(options());
            help.setCommand(commandName());
            help.setUsage("OPTIONS");
            help.setHeader("A stand-in for the cloud file server, for tests and demonstrations.");
            help.format(std::cout);
            return EXIT_OK;
        }
        FakeCloudServer server(m_options);
        for (const auto& [name, password] : m_accounts)
            server.state().addAccount(name, password);
        if (!m_dataFolder.empty()) {
            if (m_accounts.empty()) {
                std::cerr << "--data needs an --account to hold the files\n";
                return EXIT_USAGE;
            }
            // makeDirectory makes the path count as a folder even when it is given without a
            // trailing slash. The files land under "/<first account>".
            importFolder(server.state(), m_accounts.front().first, Poco::Path(m_dataFolder).makeDirectory(),
                         "/" + m_accounts.front().first, server.dataFolder());
        }
        std::cout << "Fake cloud server listening on " << server.baseUrl() << std::endl;
        // Blocks until the process is asked to end; the server is destroyed when main returns.
        waitForTerminationRequest();
        return EXIT_OK;
    }

private:
    bool m_helpRequested = false;
    FakeCloudServer::Options m_options;
    std::string m_dataFolder;
    std::vector<std::pair<std::string, std::string>> m_accounts;
};

} // namespace

POCO_SERVER_MAIN(FakeServerApp)

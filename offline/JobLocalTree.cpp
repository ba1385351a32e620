/*
 * Resolves paths below a job folder one component at a time, matching each name in NFC against
 * cached listings and checking each step's kind without following links. The cache is bounded and
 * shared by threads under one mutex. changed drops a folder's listing so the next find lists it
 * again, and find drops one itself when a listed entry has vanished.
 */
#include "JobLocalTree.h"

#include <NameNormalizer.h>

#include <Poco/StringTokenizer.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Ombrix::Sync {

namespace {

// A run walks its folder roughly in order; the listings of a few hundred folders are plenty and
// keep a large tree from being held whole.
constexpr std::size_t kKeptListings = 256;

} // namespace

JobLocalTree::JobLocalTree(const std::string& root, DirectoryListerPtr lister)
    : root_(root), lister_(lister ? std::move(lister) : DirectoryLister::system())
{
    // Trailing slashes are removed except for a lone "/".
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
}

JobLocalTree::Kind JobLocalTree::kindAt(const std::string& diskPath)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(diskPath, ec);
    // not_found is tested before ec because symlink_status also sets ec for a missing path.
    if (status.type() == fs::file_type::not_found)
        return Kind::Missing;
    if (ec)
        return Kind::Unreadable; // an I/O error is never "not there"
    switch (status.type()) {
    case fs::file_type::regular:
        return Kind::File;
    case fs::file_type::directory:
        return Kind::Folder;
    case fs::file_type::symlink:
        return Kind::Link;
    default:
        // Block and character devices, fifos, sockets and unknown types land here.
        return Kind::Other;
    }
}

void JobLocalTree::list(const std::string& diskFolder, std::vector<std::string>& names)
{
    lister_->list(diskFolder, names);
}

std::shared_ptr<const JobLocalTree::Listing> JobLocalTree::listing(const std::string& diskFolder)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = cache_.find(diskFolder);
        if (it != cache_.end())
            return it->second;
    }
    // Listing happens outside the lock, so two threads may list one folder at once; the later
    // store wins.
    auto made = std::make_shared<Listing>();
    try {
        std::vector<std::string> names;
        lister_->list(diskFolder, names);
        // A decomposed and a precomposed "é" in one folder share one key and keep both disk names.
        for (auto& name : names)
            made->byNFC[NameNormalizer::toNFCOrSame(name)].push_back(std::move(name));
        made->ok = true;
    } catch (...) {
        made->byNFC.clear();
        made->ok = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // At 256 listings the whole cache is emptied instead of evicting one.
    if (cache_.size() >= kKeptListings)
        cache_.clear();
    cache_[diskFolder] = made;
    return made;
}

void JobLocalTree::changed(const std::string& diskFolder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.erase(diskFolder);
}

JobLocalTree::Item JobLocalTree::find(const std::string& rel)
{
    Poco::StringTokenizer pieces(rel, "/", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    std::string current = root_;
    // An empty rel, or one of only slashes, is the root; fs::status follows a link, so a linked
    // job folder counts as Folder.
    if (pieces.count() == 0) {
        std::error_code ec;
        const fs::file_status status = fs::status(root_, ec); // the job folder may be a link
        if (status.type() == fs::file_type::not_found)
            return {Kind::Missing, root_};
        if (ec)
            return {Kind::Unreadable, root_};
        return {status.type() == fs::file_type::directory ? Kind::Folder : Kind::Other, root_};
    }
    for (std::size_t i = 0; i < pieces.count(); ++i) {
        const std::string& piece = pieces[i];
        const std::shared_ptr<const Listing> names = listing(current);
        if (!names->ok)
            return {Kind::Unreadable, current};
        auto found = names->byNFC.find(NameNormalizer::toNFCOrSame(piece));
        if (found == names->byNFC.end() || found->second.empty()) {
            // Existing folders keep their disk names and the rest is appended as asked: root "/j"
            // and rel "a/b/c" with only "a" present give "/j/<disk name of a>/b/c".
            std::string wouldBe = current;
            for (std::size_t j = i; j < pieces.count(); ++j)
                wouldBe += "/" + pieces[j];
            return {Kind::Missing, wouldBe};
        }
        // Two names of one normal form: the exact one, else the first.
        std::string diskName = found->second.front();
        for (const auto& candidate : found->second) {
            if (candidate == piece)
                diskName = candidate;
        }
        current += "/" + diskName;
        // kindAt does not follow links, so a link on the way stops the walk as Link.
        const Kind kind = kindAt(current);
        const bool last = i + 1 == pieces.count();
        if (kind == Kind::Missing) { // gone since it was listed
            // The parent's cached listing is dropped so the next look-up lists it afresh.
            changed(current.substr(0, current.rfind('/')));
            for (std::size_t j = i + 1; j < pieces.count(); ++j)
                current += "/" + pieces[j];
            return {Kind::Missing, current};
        }
        // The walk stops at the last piece or at anything not a folder; a file met before the last
        // piece becomes Other ("a.txt/b" stops at ".../a.txt"), while Link or Unreadable keep
        // their kind.
        if (last || kind != Kind::Folder)
            return {!last && (kind == Kind::File || kind == Kind::Other) ? Kind::Other : kind, current};
    }
    return {Kind::Folder, current};
}

} // namespace Ombrix::Sync

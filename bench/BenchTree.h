#pragma once
// The input of every case: a directory tree, either made here from a fixed seed or the
// caller's, and the byte-for-byte checks of what the cases extract from it.
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TreeItem {
    std::string rel;   // path below the root, '/' separated
    bool dir = false;
    uint64_t size = 0; // files only
};

struct TreeListing {
    std::string root;
    std::vector<TreeItem> items; // sorted by rel
    uint64_t totalBytes = 0;
    int files = 0;
    int dirs = 0;
    uint64_t largestFile = 0;
};

// Writes a mixed tree of about totalBytes below root (which must not exist yet): text, source
// code, structured binary records, incompressible bytes, many small files and a few large
// ones. The same size always gives the same bytes.
void makeTree(const std::string& root, uint64_t totalBytes);

// One file of log text (as the tree's large log) of totalBytes, for the cases on one large entry.
// The same size always gives the same bytes.
void makeLargeText(const std::string& path, uint64_t totalBytes);

// Regular files and directories below root; symbolic links and other kinds are left out.
TreeListing listTree(const std::string& root);

// Empty when the file at path holds exactly size bytes equal to data; otherwise why not.
std::string compareFileWith(const std::string& path, const char* data, uint64_t size);

// Empty when outRoot holds the same files (byte for byte) and directories as the listing and
// nothing else; otherwise the first difference found.
std::string compareTree(const TreeListing& source, const std::string& outRoot);

// Reads a whole file; false on any failure.
bool readWholeFile(const std::string& path, std::string& out);

void removeTree(const std::string& path);

} // namespace bench

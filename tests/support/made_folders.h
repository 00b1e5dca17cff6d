// The folders this process made with mkdtemp (the SDK's work folders
// included, also when it is loaded with dlopen), so that a test tells the
// work folders it caused from those of other processes on the machine.
// Executables link zf_made_folders, which exports its mkdtemp.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace made_folders {

// How many folders this process has made so far: a mark to count from.
size_t Mark();
// The folders made since the mark whose name starts with the prefix.
std::vector<std::string> MadeSince(size_t mark, const std::string& prefix);
// Those of them that still exist.
std::vector<std::string> LeftSince(size_t mark, const std::string& prefix);
// From now on every folder made is also written to fd, one path a line, at
// once: a child process that is killed has told its parent what it made.
void ReportTo(int fd);

}  // namespace made_folders

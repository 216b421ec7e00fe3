// Times the tree copy and removal on deep and wide trees at two sizes each,
// so that their ratio shows how the time grows, and what a sparse file's copy
// allocates (POSIX). Run by hand: tree_walk [SCRATCH_FOLDER]; the figures are
// in docs/reliability.md.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/directory.hpp"
#include "platform/filesystem.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool make_deep(const std::string& root, int levels) {
  platform::Result<platform::Directory> at = platform::Directory::open(root);
  for (int level = 0; at && level < levels; ++level) at = at->make_directory("d");
  return at && at->write_new_file("bottom.txt", "bottom").has_value();
}

bool make_wide(const std::string& root, int files) {
  platform::Result<platform::Directory> at = platform::Directory::open(root);
  for (int i = 0; at && i < files; ++i) {
    // A hundred files a folder, as a tool's cache would hold them.
    if (i % 100 == 0) {
      at = platform::Directory::open(root);
      if (at) at = at->make_directory("f" + std::to_string(i / 100));
    }
    if (!at || !at->write_new_file("file" + std::to_string(i), "content")) return false;
  }
  return at.has_value();
}

void measure(const std::string& scratch, const char* shape, int size,
             bool (*make)(const std::string&, int)) {
  const std::string tree = platform::join_path(scratch, "tree");
  const std::string copy = platform::join_path(scratch, "copy");
  if (!platform::create_directory(tree) || !make(tree, size)) {
    std::printf("%s %d: the tree could not be made\n", shape, size);
    return;
  }
  Clock::time_point start = Clock::now();
  platform::Result<platform::TreeCopy> copied = platform::copy_tree(tree, copy);
  const double copy_seconds = seconds_since(start);
  start = Clock::now();
  platform::Result<void> removed = platform::remove_tree(copy);
  const double remove_seconds = seconds_since(start);
  (void)platform::remove_tree(tree);
  std::printf("%-5s %7d: copy %7.3f s%s, removal %7.3f s%s\n", shape, size, copy_seconds,
              copied ? "" : " (failed)", remove_seconds, removed ? "" : " (failed)");
}

void measure_sparse(const std::string& scratch) {
#ifndef _WIN32
  const std::string tree = platform::join_path(scratch, "tree");
  const std::string copy = platform::join_path(scratch, "copy");
  if (!platform::create_directory(tree)) return;
  const std::string file = platform::join_path(tree, "sparse.bin");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, off_t{1} << 30) != 0 || ::pwrite(fd, "x", 1, 1 << 29) != 1) {
    std::printf("sparse: the file could not be made\n");
    return;
  }
  ::close(fd);
  const Clock::time_point start = Clock::now();
  const bool copied = platform::copy_tree(tree, copy).has_value();
  const double took = seconds_since(start);
  struct stat source;
  struct stat made;
  if (copied && ::stat(file.c_str(), &source) == 0 &&
      ::stat(platform::join_path(copy, "sparse.bin").c_str(), &made) == 0) {
    std::printf("sparse 1 GiB: source allocates %lld KiB, copy %lld KiB, in %.3f s\n",
                static_cast<long long>(source.st_blocks) / 2,
                static_cast<long long>(made.st_blocks) / 2, took);
  }
  (void)platform::remove_tree(copy);
  (void)platform::remove_tree(tree);
#else
  (void)scratch;
  std::printf("sparse: not measured here (Wine makes no sparse file)\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  platform::Result<std::string> temp = platform::temp_directory();
  const std::string base = argc > 1 ? argv[1] : temp ? *temp : ".";
  const std::string scratch = platform::join_path(base, "tree-walk-bench");
  if (!platform::create_directory(scratch)) {
    std::printf("cannot make %s\n", scratch.c_str());
    return 1;
  }
#ifdef _WIN32
  // Wine resolves every name from the host's root: deep trees cost it far
  // more, and stop near 4,096 bytes of host path.
  const int deep[] = {250, 500};
#else
  const int deep[] = {2500, 10000};
#endif
  for (const int levels : deep) measure(scratch, "deep", levels, make_deep);
  for (const int files : {10000, 100000}) measure(scratch, "wide", files, make_wide);
  measure_sparse(scratch);
  (void)platform::remove_tree(scratch);
  return 0;
}

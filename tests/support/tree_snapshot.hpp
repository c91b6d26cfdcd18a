// A folder tree as plain values (paths, kinds, permission bits, bytes, modification times), so a
// test can prove that an operation and its undo left a tree exactly as it was.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace tavrin::test {

struct TreeNode {
  char kind = '?';  // 'f' file, 'd' folder, 'l' link, '?' other
  unsigned mode = 0;
  std::string bytes;  // a file's contents, a link's target
  int64_t mtime_ns = 0;  // files only: folders change theirs whenever an entry comes and goes
  bool operator==(const TreeNode&) const = default;
};

using TreeSnapshot = std::map<std::string, TreeNode>;

inline TreeSnapshot snapshot_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  TreeSnapshot tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    TreeNode node;
    node.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
      node.kind = 'f';
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      node.bytes = bytes.str();
      node.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    } else if (S_ISDIR(st.st_mode)) {
      node.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      node.kind = 'l';
      node.bytes = fs::read_symlink(it->path()).string();
    }
    tree[fs::relative(it->path(), root).string()] = node;
  }
  return tree;
}

// The paths that differ between two snapshots, one per line ("" when equal).
inline std::string tree_difference(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  for (const auto& [path, node] : before) {
    auto found = after.find(path);
    if (found == after.end()) out += "gone: " + path + "\n";
    else if (!(found->second == node)) out += "changed: " + path + "\n";
  }
  for (const auto& [path, node] : after)
    if (!before.contains(path)) out += "new: " + path + "\n";
  return out;
}

}  // namespace tavrin::test

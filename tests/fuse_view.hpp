// A directory seen through FUSE (bindfs), as a file system without unnamed files and without
// no-replace renames: mounted for the object's lifetime, where this machine allows it.
#pragma once

#include <string>

#include "support.hpp"

namespace testing_support {

class FuseView {
 public:
  explicit FuseView(const std::string& source);
  FuseView(const FuseView&) = delete;
  FuseView& operator=(const FuseView&) = delete;
  ~FuseView();

  bool mounted() const { return why_not_.empty(); }
  // Why there is no mount here, for a test's skip message.
  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return mount_point_.path(); }
  std::string file(std::string_view name) const { return mount_point_.file(name); }

 private:
  TempDir mount_point_;
  std::string why_not_;
};

}  // namespace testing_support

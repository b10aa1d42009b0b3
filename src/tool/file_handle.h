// SPDX-License-Identifier: MIT
#pragma once
// A C stream that closes itself.

#include <cstdio>
#include <memory>

namespace zabrel {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

using file_handle = std::unique_ptr<std::FILE, file_closer>;

}  // namespace zabrel

#pragma once
// Placeholder, replaced by the console and record formatter.
#include <ostream>
namespace zabrel {
class console {
 public:
  explicit console(std::ostream& out) : out_(out) {}
 private:
  std::ostream& out_;
};
}  // namespace zabrel

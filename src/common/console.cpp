/*
 * Produces no output: the formatting functions ignore their arguments and return a single space,
 * alone or as the one record of a vector, and the console's methods have empty bodies, so nothing
 * reaches its stream.
 */
#include "common/console.h"

// Placeholder implementation, to be replaced by the record formatter.
namespace zabrel {

std::vector<std::string> format_records(std::string_view, std::initializer_list<format_item>) {
  return {" "};
}

std::string list_directed(std::initializer_list<format_item>) { return " "; }

console::console(std::ostream& out) : out_(out) {}
void console::record(std::string_view) {}
void console::record_open(std::string_view) {}
void console::formatted(std::string_view, std::initializer_list<format_item>) {}
void console::formatted_open(std::string_view, std::initializer_list<format_item>) {}
void console::list(std::initializer_list<format_item>) {}
void console::stop_message(std::string_view) {}
void console::finish() {}

}  // namespace zabrel

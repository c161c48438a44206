/*
 * Looks up libarchive's functions by name at run time and hands out one shared table of them, or
 * the reason it could not be built.
 */
#include "update/archive_api.hpp"

#include "update/dl.hpp"

namespace velmora {

namespace {

std::expected<ArchiveApi, std::string> open_archive() {
  // A single absent symbol fails the whole table, so whoever holds one can call each slot without
  // a null check. A new slot needs its own line here, or it stays null unnoticed.
  return load_functions<ArchiveApi>("libarchive.so.13", "libarchive", [](FunctionFinder& find, ArchiveApi& api) {
    find(api.read_new, "archive_read_new");
    find(api.read_free, "archive_read_free");
    find(api.support_filter_gzip, "archive_read_support_filter_gzip");
    find(api.support_format_tar, "archive_read_support_format_tar");
    find(api.error_string, "archive_error_string");
    find(api.read_open_fd, "archive_read_open_fd");
    find(api.read_next_header, "archive_read_next_header");
    find(api.read_data, "archive_read_data");
    find(api.read_data_skip, "archive_read_data_skip");
    find(api.entry_pathname, "archive_entry_pathname");
    find(api.entry_hardlink, "archive_entry_hardlink");
    find(api.entry_filetype, "archive_entry_filetype");
    find(api.entry_size_is_set, "archive_entry_size_is_set");
    find(api.entry_size, "archive_entry_size");
  });
}

}  // namespace

std::expected<const ArchiveApi*, std::string> archive_api() { return load_once<ArchiveApi, open_archive>(); }

}  // namespace velmora

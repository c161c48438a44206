// libarchive, opened the first time an update package is read: only an update needs it,
// and linking it would load it (and the XML and Unicode libraries behind it) into every
// start of the window program.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>

namespace velmora {

struct ArchiveApi {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_filter_gzip) support_filter_gzip;
  decltype(&archive_read_support_format_tar) support_format_tar;
  decltype(&archive_error_string) error_string;
  decltype(&archive_read_open_fd) read_open_fd;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_read_data_skip) read_data_skip;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_size_is_set) entry_size_is_set;
  decltype(&archive_entry_size) entry_size;
};

std::expected<const ArchiveApi*, std::string> archive_api();

}  // namespace velmora

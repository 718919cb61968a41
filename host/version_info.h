#pragma once
// KESTRUN's version information: what the About box and --version show.
#include <string>

inline constexpr char KESTRUN_FILE_VERSION[] = "2.2.8.0";
inline constexpr char KESTRUN_PRODUCT_VERSION[] = "2.2.8.0";
inline constexpr char KESTRUN_FILE_DESCRIPTION[] = "KESTRUN DFU Downloader Application";
inline constexpr char KESTRUN_INTERNAL_NAME[] = "KESTRUN";
inline constexpr char KESTRUN_ORIGINAL_FILENAME[] = "KESTRUN.EXE";
inline constexpr char KESTRUN_PRODUCT_NAME[] = "KESTRUN Application";

// The product and its version, then the file's description: the About box's lines.
std::string VersionSummary();
// The summary, then one "name: value" line of each entry (--version).
std::string VersionReport();

/*
 * Builds the version text from the header's constants: a two-line summary for the About box, and a
 * longer "name: value" report.
 */
#include "host/version_info.h"

std::string VersionSummary()
{
    return std::string(KESTRUN_PRODUCT_NAME) + " " + KESTRUN_PRODUCT_VERSION + "\n" + KESTRUN_FILE_DESCRIPTION;
}

std::string VersionReport()
{
    return VersionSummary() + "\n" +
           "File version: " + KESTRUN_FILE_VERSION + "\n" +
           "Product version: " + KESTRUN_PRODUCT_VERSION + "\n" +
           "Internal name: " + KESTRUN_INTERNAL_NAME + "\n" +
           "Original file name: " + KESTRUN_ORIGINAL_FILENAME + "\n";
}

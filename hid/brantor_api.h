#pragma once
// What libBrantor exports; everything else stays inside it.
#define BRANTOR_API __attribute__((visibility("default")))

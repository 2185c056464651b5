// The operating system's version as scripts read it (getsystem "os_*").
#pragma once

struct OsVersion {
  int platform;  // always the NT family's id (2): scripts test for it
  int major;
  int minor;
  int build;
};

// The running kernel's release numbers; zeros where they cannot be read.
OsVersion GetOsVersion();

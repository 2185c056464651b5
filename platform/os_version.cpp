/*
 * Fills the version from uname's release text: "6.1.0-13" gives 6, 1, 0.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include <cstdio>

OsVersion GetOsVersion() {
  OsVersion v = {2, 0, 0, 0};
  struct utsname u;
  if (uname(&u) != 0) return v;
  std::sscanf(u.release, "%d.%d.%d", &v.major, &v.minor, &v.build);
  return v;
}

#pragma once
// The control-panel entry of libbvkctl.so: the messages of the Control Panel protocol and the
// information record of our layout (dwSize is its size). The library exports only CPlApplet
// and BvkCtlActiveSheet; everything else in it is its own.
#include <cstdint>

#define BVKCTL_EXPORT __attribute__((visibility("default")))

extern "C" {

enum : unsigned {
  CPL_INIT = 1,
  CPL_GETCOUNT = 2,
  CPL_INQUIRE = 3,
  CPL_SELECT = 4,
  CPL_DBLCLK = 5,
  CPL_STOP = 6,
  CPL_EXIT = 7,
  CPL_NEWINQUIRE = 8,
};

struct NEWCPLINFO {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwHelpContext;
  intptr_t lData;
  intptr_t hIcon;  // the library's icon number
  char szName[32];
  char szInfo[64];
  char szHelpFile[128];
};

// hwnd is not used; for CPL_DBLCLK p1 is null or a pointer to "host;login;password", for
// CPL_NEWINQUIRE p2 points to a NEWCPLINFO.
BVKCTL_EXPORT long CPlApplet(void* hwnd, unsigned message, long p1, long p2);
// The sheet that CPL_DBLCLK runs, or null: a caller's own widgets can close it.
BVKCTL_EXPORT void* BvkCtlActiveSheet();

}

using CPlAppletFunction = long (*)(void*, unsigned, long, long);

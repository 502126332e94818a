// The process entry: hands control to libgimp's plug-in main loop.
#include <libgimp/gimp.h>

extern const GimpPlugInInfo PLUG_IN_INFO;  // run.cpp

MAIN()

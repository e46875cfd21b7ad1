// Placement of code that runs once, at start-up, one piece after another.
#pragma once

// The builtin registrars of every family run one after another before any
// script; spread over the executable's text they cost some twenty page
// faults a run. On ELF targets they sit beside the other start-up code, so
// they arrive in a few.
#if defined(__ELF__)
#define VELTH_STARTUP_CODE __attribute__((section(".text.startup.velth_registrars")))
#else
#define VELTH_STARTUP_CODE
#endif

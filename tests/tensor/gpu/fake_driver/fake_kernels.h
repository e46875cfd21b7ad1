// The kernel text run on the host, for the stand-in driver.
#pragma once

#include <string>

// The kernel's number of parameters, or -1 when the text has no such kernel.
int fake_kernel_arity(const std::string& name);
// The argument values, each after a space, as the kernel reads them.
std::string fake_kernel_args(const std::string& name, void** params);
void fake_kernel_run(const std::string& name, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                     unsigned bz, void** params);

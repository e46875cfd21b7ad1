// The decimal builtins of every script Vm: decimal, dec_div, scale,
// round_sig, gcd and lcm.
#pragma once

namespace ovex::userland::velth {

class Vm;

void register_decimal_builtins(Vm& vm);

}  // namespace ovex::userland::velth

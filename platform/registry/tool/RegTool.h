#pragma once
// The `reg` command: the syntax, messages and exit codes of the Windows
// tool for the commands people and tests use here.
//   reg query KEY [/v NAME | /ve] [/s]
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
//   reg export KEY FILE [/y]
//   reg import FILE
// KEY starts with HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, ...). It works
// on the machine root of QUILLON_ROOT. Without /f (/y) a change that would
// overwrite or delete asks on `in`; anything but "yes" cancels it.

#include <iosfwd>
#include <string>
#include <vector>

namespace platform::registry::tool {

// 0 on success, 1 on failure (the message is on `err`).
int RunReg(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace platform::registry::tool

// Windows has no pseudo-terminals: serve --pty is refused, and serve takes a COM port instead (one end of a
// virtual null-modem pair, the client on the other). No object is ever made, so the rest has nothing to do.
#include "PseudoTerminal.h"

#include "Common.h"

namespace BrevioTool {

TPseudoTerminal::TPseudoTerminal()
{
    throw TUsageError("--pty: pseudo-terminals are Linux's; on Windows serve a COM port, such as one end of a "
                      "virtual null-modem pair");
}

TPseudoTerminal::~TPseudoTerminal() = default;

void TPseudoTerminal::CreateLink(const std::string&) {}

void TPseudoTerminal::RemoveLink() {}

void TPseudoTerminal::ReleaseStaleExclusion() {}

} // namespace BrevioTool

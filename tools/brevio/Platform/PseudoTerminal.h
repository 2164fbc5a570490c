// The simulator's pseudo-terminal: it serves on the master side; clients open the slave through a link. Linux
// only: on Windows, which has none, making one raises TUsageError.
#pragma once

#include <string>

namespace BrevioTool {

class TPseudoTerminal {
public:
    // Opens a master/slave pair, both raw, and keeps a slave descriptor of its own open so that clients can
    // open and close the slave without the master seeing a hang-up. Raises std::system_error.
    TPseudoTerminal();
    // Removes the link (when it still points at this slave) and closes both ends.
    ~TPseudoTerminal();
    TPseudoTerminal(const TPseudoTerminal&) = delete;
    TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

    int Master() const { return FMaster; }
    const std::string& SlavePath() const { return FSlavePath; }

    // Makes Link a symbolic link to the slave. A stale symbolic link (left by a simulator that was killed)
    // is replaced; a link to a pseudo-terminal that still exists (another simulator serving it) and any
    // other existing file are refused with TUsageError.
    void CreateLink(const std::string& link);
    void RemoveLink();

    // A client that was killed leaves the slave exclusive: the flag goes only with the last close, and our
    // own slave descriptor keeps the tty open, so every later open by an ordinary user would fail. A
    // connected client holds the slave's advisory lock; when the lock is free, no client is there and the
    // flag is cleared. Call it now and then while serving.
    void ReleaseStaleExclusion();

private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FSlavePath;
    std::string FLink;
};

} // namespace BrevioTool

// A pseudo-terminal for tests: the test plays the peer on the master side, the code under test opens the
// slave by its path.
#pragma once

#include "Types.h"

#include <chrono>
#include <string>
#include <vector>

namespace Brevio::Testing {

class TPty {
public:
    // Opens the pair and puts both ends in raw mode, so the slave does not turn CR into LF or echo
    // before a device applies its own settings. Raises std::system_error.
    TPty();
    ~TPty();
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    int Master() const { return FMaster; }
    // The fixture's own slave descriptor. It stays open, as a simulator keeps one, so devices can open
    // and close the slave without the master ever seeing a hang-up.
    int Slave() const { return FSlave; }
    const std::string& SlavePath() const { return FSlavePath; }

    // Sends Bytes from the master: the slave side receives them. Raises std::system_error when they
    // cannot be written within a second.
    void Write(const TFrameData& bytes);
    // Sends the chunks with a pause of Gap between them, as a peer that leaves silences.
    void WriteWithGaps(const std::vector<TFrameData>& chunks, std::chrono::milliseconds gap);
    // What the slave side sent: waits up to Timeout for the first byte, then collects until a silence of
    // Silence. Empty when nothing came.
    TFrameData ReadFrame(std::chrono::milliseconds timeout,
                         std::chrono::milliseconds silence = std::chrono::milliseconds(20));
    // Closes the master: the slave side hangs up, as when a USB adapter is pulled.
    void CloseMaster();

private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FSlavePath;
};

// Makes Fd raw as cfmakeraw does, with VMIN = VTIME = 0. Raises std::system_error.
void MakeRaw(int fd);

} // namespace Brevio::Testing

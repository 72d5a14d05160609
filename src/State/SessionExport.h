#pragma once

#include "State/ExportRegion.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace kr {

class TapeBuffer;

// A session written out for other programs: a new folder "Korvalin-<stamp>"
// holding each track's current side as "track<n>.wav" and a "session.json"
// manifest that lists every track and a tempo read from the loop. It holds
// the tapes it writes, so it can be written on any thread.
struct SessionExport {
    struct Track {
        int64_t side = 0;                 // 0 = A, 1 = B
        std::shared_ptr<TapeBuffer> tape; // null: that side has no tape, no file
    };

    std::filesystem::path parent; // the folder the user chose
    std::string stamp;            // local time "yyyy-MM-dd_HHmmss"
    std::string build;
    double sampleRate = 0;
    int64_t loopIn = 0;
    int64_t loopOut = 0;
    bool loopActive = false;
    int64_t loopDivisions = 1;
    ExportRegion region;
    float playVol = 1;
    bool use16Bit = true;
    std::vector<Track> tracks;

    std::filesystem::path folder() const;
    // "track1.wav" for the first track.
    static std::string trackFileName(size_t index);
    nlohmann::json manifest() const;

    // Creates the folder and writes the files. True when every file was
    // written; a WAV file that fails is printed by the WAV writer.
    bool write() const;
    // Copies the written folder into `watchFolder` ("~" is the home folder)
    // under its own name. A folder of that name already there is left alone;
    // a failed copy is ignored.
    void copyInto(const std::string& watchFolder) const;
};

} // namespace kr

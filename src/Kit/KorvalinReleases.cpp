/*
 * Holds the release notes as literal data in one static object and hands out a reference to it.
 */
#include "Kit/KorvalinReleases.h"

namespace kr::KorvalinReleases {

const VXWhatsNew::Release& current() {
    using Kind = VXWhatsNew::Item::Kind;
    // C++ initialises a local static once, even if several threads arrive together. Version and
    // date are literals, not taken from the build, so a new release means editing them here along
    // with the items. Designated initialisers must stay in the order in which the fields are
    // declared.
    static const VXWhatsNew::Release release{
        .version = "1.1.0",
        .date = "OCT 2026",
        .headline = "A clearer pointer. Smoother track merging.",
        .items =
            {
                {.kind = Kind::new_,
                 .text = "A dithered pyramid turns into a precise pointer over controls. Over "
                         "tape, it takes your track\u2019s color."},
                {.kind = Kind::better,
                 .text = "Shift+Up or Shift+Down merges tracks in the background while their "
                         "waveforms move together. Audio pauses briefly for the safe merge."},
                {.kind = Kind::fixed,
                 .text = "Merging preserves neighboring tracks\u2019 volume, pan, mute and cell "
                         "settings."},
                {.kind = Kind::fixed,
                 .text = "Input meters stay live before mute and level. Sessions load before "
                         "devices connect."},
                {.kind = Kind::new_,
                 .text = "Click KORVALIN for the version, build, creator, website and Discord."},
            },
        .link = std::nullopt,
        .linkLabel = "WATCH \u2192",
    };
    // Refers to the static, so a caller may keep the reference while the program runs.
    return release;
}

} // namespace kr::KorvalinReleases

#include "KorvalinStream/VXStreamHello.h"

#include "KorvalinStream/JSONField.h"

#include <nlohmann/json.hpp>

namespace kr::VXStream {

Info Hello::info() const {
    return Info{.sid = sid,
                .app = app,
                .appName = an,
                .kind = kind,
                .device = dev,
                .os = os.value_or("unknown"),
                .codec = codec,
                .channels = ch,
                .rate = rate,
                .isThisDevice = false};
}

void to_json(nlohmann::json& j, const Hello& hello) {
    j = nlohmann::json{{"app", hello.app},   {"an", hello.an},       {"kind", hello.kind},
                       {"dev", hello.dev},   {"sid", hello.sid},     {"codec", hello.codec},
                       {"ch", hello.ch},     {"rate", hello.rate},   {"frames", hello.frames},
                       {"tref", hello.tref}, {"latNs", hello.latNs}, {"idx", hello.idx}};
    JSONField::writeOptional(j, "os", hello.os);
}

void from_json(const nlohmann::json& j, Hello& hello) {
    JSONField::read(j, "app", hello.app);
    JSONField::read(j, "an", hello.an);
    JSONField::read(j, "kind", hello.kind);
    JSONField::read(j, "dev", hello.dev);
    JSONField::read(j, "sid", hello.sid);
    JSONField::read(j, "codec", hello.codec);
    JSONField::read(j, "ch", hello.ch);
    JSONField::read(j, "rate", hello.rate);
    JSONField::read(j, "frames", hello.frames);
    JSONField::read(j, "tref", hello.tref);
    JSONField::read(j, "latNs", hello.latNs);
    JSONField::read(j, "idx", hello.idx);
    JSONField::readOptional(j, "os", hello.os);
}

} // namespace kr::VXStream

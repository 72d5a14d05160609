/*
 * Turns a Hello into JSON and back, with two ways of decoding. One table of keys and member
 * pointers serves both: from_json walks it over a finished document, while decodeHello lets the
 * parser's events fill the Hello through HelloEvents and then asks whether it is complete. to_json
 * spells out its keys itself, so a new field has to be added there as well as in the table.
 */
#include "KorvalinStream/VXStreamHello.h"

#include "KorvalinStream/JSONField.h"

#include <array>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>

namespace kr::VXStream {

namespace {

// Ties a JSON key to the Hello member it fills. std::visit recovers the member's type, so a field
// of another type needs a new alternative here and a branch in the event handlers.
struct Field {
    const char* key;
    std::variant<std::string Hello::*, int64_t Hello::*, uint64_t Hello::*> member;
};

// Every key but "os", in the order from_json reads them.
const std::array<Field, 12> requiredFields{{{"app", &Hello::app},
                                            {"an", &Hello::an},
                                            {"kind", &Hello::kind},
                                            {"dev", &Hello::dev},
                                            {"sid", &Hello::sid},
                                            {"codec", &Hello::codec},
                                            {"ch", &Hello::ch},
                                            {"rate", &Hello::rate},
                                            {"frames", &Hello::frames},
                                            {"tref", &Hello::tref},
                                            {"latNs", &Hello::latNs},
                                            {"idx", &Hello::idx}}};

// Takes a Hello's fields from the parser's events, keeping only values that
// sit directly in a top-level object. A repeated key's last value counts, as
// in a document. A Hello arrives per connection and must not cost a document
// of small allocations (nor the exceptions of its missing keys).
class HelloEvents {
public:
    explicit HelloEvents(Hello& hello) : hello_(hello) {}

    // Every required field holds a value of its type, and "os" text or nothing.
    bool complete() const {
        for (size_t i = 0; i < requiredFields.size(); ++i)
            if (slots_[i] != Slot::taken) return false;
        // An absent os and a null one both pass; only a value of the wrong type fails the Hello.
        return slots_[osSlot] != Slot::mistyped;
    }

    bool null() {
        if (!atField()) return true;
        if (current_ == osSlot) {
            // Drops the text of an earlier duplicate: {"os":"x","os":null} ends with no os.
            hello_.os.reset();
            mark(Slot::absent);
        } else {
            mark(Slot::mistyped);
        }
        return true;
    }
    bool boolean(bool) { return other(); }
    bool number_integer(int64_t value) { return integer(value); }
    bool number_unsigned(uint64_t value) { return integer(value); }
    bool number_float(double, const std::string&) { return other(); }
    bool binary(nlohmann::json::binary_t&) { return other(); }

    bool string(std::string& value) {
        if (!atField()) return true;
        if (current_ == osSlot) {
            hello_.os = value;
            mark(Slot::taken);
            return true;
        }
        std::visit(
            [&](auto member) {
                // Must be decided at compile time: the lambda is instantiated for the integer
                // members too, and a string cannot be assigned to those.
                if constexpr (std::is_same_v<decltype(member), std::string Hello::*>) {
                    hello_.*member = value;
                    mark(Slot::taken);
                } else {
                    mark(Slot::mistyped);
                }
            },
            requiredFields[current_].member);
        return true;
    }

    bool start_object(size_t) { return open(); }
    bool start_array(size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        // Keys of nested objects arrive at a greater depth and leave current_ alone. In
        // {"app":{"an":"x"}} app is marked mistyped and an stays absent.
        if (depth_ == 1) current_ = slotOf(name);
        return true;
    }

    // Returning false makes sax_parse fail, so decodeHello gives none.
    bool parse_error(size_t, const std::string&, const nlohmann::json::exception&) { return false; }

private:
    enum class Slot : uint8_t { absent, taken, mistyped };
    // Slots 0 to 11 follow the table, 12 is os and 13 means no field. slots_ has 13 entries, so 13
    // must never be used as an index.
    static constexpr size_t osSlot = requiredFields.size();
    static constexpr size_t noSlot = osSlot + 1;

    static size_t slotOf(const std::string& name) {
        for (size_t i = 0; i < requiredFields.size(); ++i)
            if (name == requiredFields[i].key) return i;
        return name == "os" ? osSlot : noSlot;
    }

    // The value being parsed belongs to a field.
    bool atField() const { return depth_ == 1 && current_ != noSlot; }
    // Call only when atField() holds, because noSlot lies past the end of slots_.
    void mark(Slot slot) { slots_[current_] = slot; }

    // Only integers that fit their field are taken.
    template <class Number> bool integer(Number value) {
        if (!atField()) return true;
        // os takes text only, so a number there is a mistype; it has no entry in the table to
        // visit either.
        if (current_ == osSlot) return other();
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(hello_.*member)>;
                if constexpr (std::is_integral_v<T>) {
                    // Compares by value whatever the signedness: -1 for idx is refused, and so is
                    // 2^63 for ch, instead of wrapping around.
                    if (std::in_range<T>(value)) {
                        hello_.*member = static_cast<T>(value);
                        mark(Slot::taken);
                        return;
                    }
                }
                // Reached by text fields and by integers out of range; the return above skips it
                // for a value that was taken.
                mark(Slot::mistyped);
            },
            requiredFields[current_].member);
        return true;
    }

    // A value no field takes.
    bool other() {
        if (atField()) mark(Slot::mistyped);
        return true;
    }

    bool open() {
        // Has to run before the depth grows, while the container still counts as the field's
        // value. Otherwise {"ch":2,"ch":[]} would keep ch as taken with 2. For the outermost
        // object it does nothing, as the depth is still 0.
        other();
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    Hello& hello_;
    std::array<Slot, osSlot + 1> slots_{};
    int64_t depth_ = 0;
    // Stays noSlot in a top-level array, which has no keys, so such text never completes a Hello.
    size_t current_ = noSlot; // the field of the next value at depth 1
};

} // namespace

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
    // Visits the fields in table order, so the table also decides which missing or mistyped key is
    // met first.
    for (const auto& field : requiredFields)
        std::visit([&](auto member) { JSONField::read(j, field.key, hello.*member); },
                   field.member);
    JSONField::readOptional(j, "os", hello.os);
}

std::optional<Hello> decodeHello(std::span<const uint8_t> text) {
    Hello hello;
    HelloEvents events(hello);
    // Both tests are needed: text can be valid JSON and still lack a field. A partly filled Hello
    // is dropped here and never reaches the caller.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &events) || !events.complete())
        return std::nullopt;
    return hello;
}

} // namespace kr::VXStream

// SPDX-License-Identifier: GPL-3.0-or-later
#include "frames/Framer.h"

#include "frames/Protocols.h"
#include "stream/RtacPcap.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace frames {

namespace {

struct NamedProtocol {
    Protocol protocol;
    const char* name;
};

constexpr NamedProtocol kProtocols[] = {
    {Protocol::ModbusRtu, "modbus-rtu"},
    {Protocol::Dnp3, "dnp3"},
    {Protocol::Iec101, "iec101"},
};

} // namespace

std::optional<Protocol> protocolNamed(QStringView name) {
    for (const NamedProtocol& p : kProtocols)
        if (name == QLatin1String(p.name))
            return p.protocol;
    return std::nullopt;
}

QString protocolName(Protocol protocol) {
    for (const NamedProtocol& p : kProtocols)
        if (p.protocol == protocol)
            return QString::fromLatin1(p.name);
    return {};
}

QStringList protocolNames() {
    QStringList names;
    for (const NamedProtocol& p : kProtocols)
        names << QString::fromLatin1(p.name);
    return names;
}

int64_t defaultGapMicros(Protocol, unsigned rate, int characterBits) {
    if (rate == 0)
        return 0;
    // Modbus RTU's rule for every protocol and for none: above 19200 bit/s 3.5 characters are
    // shorter than what a host's read times can tell apart.
    if (rate > 19200)
        return 1750;
    // 3.5 character times.
    return (int64_t(characterBits) * 3500000 + rate - 1) / rate;
}

namespace {

// Without a rate or a gap the silence is this long: longer than the 16 ms an FTDI adapter holds
// a packet by default plus a reader's delay, so a run read packet by packet stays whole.
constexpr int64_t kFallbackGapMicros = 30000;
// Bytes that could still start a frame are held through silences (a PL2303 hands over 256
// characters at a time, an FTDI a packet at each latency tick) until the line was silent this
// long, or 512 character times on a slow line.
constexpr int64_t kHoldMicros = 1000000;
constexpr int kHoldCharacters = 512;
// Records waiting behind a direction's held bytes, at most: past it the held bytes are taken as
// they are (a file whose times stand still would otherwise be held whole).
constexpr size_t kMaxWaiting = 4096;

int directionOfData(uint8_t event) {
    return event == stream::kDataRxStart ? 0 : event == stream::kDataTxStart ? 1 : -1;
}

int directionOfPort(uint16_t footer) {
    return footer == stream::kFooterPort1 ? 0 : footer == stream::kFooterPort2 ? 1 : -1;
}

constexpr uint8_t kDataEvents[2] = {stream::kDataRxStart, stream::kDataTxStart};

// One chunk of a direction's held bytes: where it starts in them, its first byte's estimated
// arrival, when it was read, its lines, and whether the line was silent before it.
struct Chunk {
    int64_t at = 0;
    int64_t start = 0;
    int64_t read = 0;
    uint8_t lines = 0;
    bool silenceBefore = false;
};

struct Direction {
    std::vector<uint8_t> bytes; // held: not yet a frame
    std::vector<Chunk> chunks;  // of the held bytes, in order; the first may start before them
    int64_t lineEnd = 0;        // the estimated end of the last byte seen
    bool seen = false;
    // No frame starts at the held bytes from 1 up to this one: more bytes do not change that,
    // so a search for where one starts goes on from here.
    int64_t noFrameBefore = 1;
};

// A record waiting to be written, or the place of a direction's held bytes (`holder`): what
// comes after it waits until they are frames.
struct Item {
    int64_t micros = 0;
    uint8_t event = 0;
    uint8_t lines = 0;
    uint16_t footer = 0;
    int direction = -1;
    bool holder = false;
    QByteArray payload;
};

} // namespace

struct Framer::Private {
    FramerSettings settings;
    FramerCounts counts;
    int64_t gap = 0;
    int64_t hold = 0;
    double character = 0; // microseconds a character takes; 0 when the rate is not known
    int maxFrame = 0;
    Direction directions[2];
    std::deque<Item> queue;
    int64_t lastIn = 0;
    int64_t lastOut = 0;
    std::vector<int64_t> cuts;
    stream::RecordBatch* out = nullptr; // where add(), idle() and finish() write

    int64_t charactersMicros(int64_t count) const {
        return std::llround(double(count) * character);
    }
    int64_t byteTime(const Direction& direction, int64_t offset) const;
    void addData(int d, int64_t micros, uint8_t lines, QByteArrayView bytes);
    void addOther(const stream::RecordingRecord& record, int64_t micros);
    void idleDirection(int d, int64_t now);
    void idleOthers(int except, int64_t now);
    void takeRuns(int d);
    void resolve(int d, bool force, bool closed);
    int64_t step(int d, int64_t limit, bool force, bool closed);
    void collectCuts(const Direction& direction, int64_t limit, bool closed);
    Match matchAt(int d, int64_t at, int64_t limit) const;
    void take(int d, int64_t length, uint16_t footer);
    qsizetype holderIndex(int d) const;
    void settle(int d);
    void release(int d);
    void bound();
    void writeRecord(int64_t micros, uint8_t event, uint8_t lines, uint16_t footer,
                     QByteArrayView payload);
    void flush();
};

int64_t Framer::Private::byteTime(const Direction& direction, int64_t offset) const {
    // The chunk that holds the byte: the last one starting at or before it.
    auto chunk = std::upper_bound(direction.chunks.begin(), direction.chunks.end(), offset,
                                  [](int64_t at, const Chunk& c) { return at < c.at; });
    if (chunk != direction.chunks.begin())
        --chunk;
    return std::min(chunk->start + charactersMicros(offset - chunk->at), chunk->read);
}

void Framer::Private::addData(int d, int64_t micros, uint8_t lines, QByteArrayView bytes) {
    Direction& direction = directions[d];
    const int64_t size = bytes.size();
    // The chunk's bytes came back to back and the last one ended when it was read; never
    // before the bytes seen before them ended.
    int64_t start = std::max<int64_t>(micros - charactersMicros(size), 0);
    if (direction.seen)
        start = std::max(start, direction.lineEnd);
    const bool silence = !direction.seen || start - direction.lineEnd >= gap;
    direction.lineEnd = std::min(start + charactersMicros(size), micros);
    direction.seen = true;
    if (settings.protocol == Protocol::None && silence && !direction.bytes.empty()) {
        takeRuns(d);
        settle(d);
    }
    direction.chunks.push_back({int64_t(direction.bytes.size()), start, micros, lines,
                                silence && !direction.bytes.empty()});
    direction.bytes.insert(direction.bytes.end(), reinterpret_cast<const uint8_t*>(bytes.data()),
                           reinterpret_cast<const uint8_t*>(bytes.data()) + size);
    if (settings.protocol == Protocol::None) {
        while (int64_t(direction.bytes.size()) >= maxFrame)
            take(d, maxFrame, 0);
    } else {
        resolve(d, false, false);
    }
    settle(d);
}

void Framer::Private::addOther(const stream::RecordingRecord& record, int64_t micros) {
    const int d = directionOfPort(record.footer);
    Item item;
    item.micros = micros;
    item.event = record.event;
    item.lines = record.lines;
    item.footer = record.footer;
    item.payload = record.payload.toByteArray();
    if (d >= 0) {
        // A record of a port ends what the port holds: its bytes before the record are a unit.
        Direction& direction = directions[d];
        release(d);
        direction.lineEnd = std::max(direction.lineEnd, micros);
        direction.seen = true;
        item.direction = d;
    }
    queue.push_back(std::move(item));
}

// Everything a direction holds is written as it is.
void Framer::Private::release(int d) {
    if (settings.protocol == Protocol::None)
        takeRuns(d);
    else
        resolve(d, true, true);
    settle(d);
}

void Framer::Private::bound() {
    while (queue.size() > kMaxWaiting && queue.front().holder)
        release(queue.front().direction);
}

void Framer::Private::idleDirection(int d, int64_t now) {
    Direction& direction = directions[d];
    if (direction.bytes.empty() || now - direction.lineEnd < gap)
        return;
    if (settings.protocol == Protocol::None)
        takeRuns(d);
    else
        resolve(d, now - direction.lineEnd >= hold, true);
    settle(d);
}

void Framer::Private::idleOthers(int except, int64_t now) {
    for (int d = 0; d < 2; ++d)
        if (d != except)
            idleDirection(d, now);
}

void Framer::Private::takeRuns(int d) {
    Direction& direction = directions[d];
    while (!direction.bytes.empty())
        take(d, std::min<int64_t>(int64_t(direction.bytes.size()), maxFrame), 0);
}

void Framer::Private::resolve(int d, bool force, bool closed) {
    Direction& direction = directions[d];
    while (!direction.bytes.empty())
        if (step(d, int64_t(direction.bytes.size()), force, closed) == 0)
            break;
}

void Framer::Private::collectCuts(const Direction& direction, int64_t limit, bool closed) {
    cuts.clear();
    for (const Chunk& chunk : direction.chunks)
        if (chunk.silenceBefore && chunk.at > 0 && chunk.at < limit)
            cuts.push_back(chunk.at);
    if (closed)
        cuts.push_back(limit);
}

Match Framer::Private::matchAt(int d, int64_t at, int64_t limit) const {
    const std::vector<uint8_t>& bytes = directions[d].bytes;
    const bool expected = at == 0 || std::binary_search(cuts.begin(), cuts.end(), at);
    return matchFrame(settings.protocol,
                      std::span<const uint8_t>(bytes.data() + at, size_t(limit - at)),
                      Cuts{cuts, at, expected});
}

// One decision on the first `limit` held bytes of a direction (the bytes after them are not
// looked at): what it took, 0 when it waits for more.
int64_t Framer::Private::step(int d, int64_t limit, bool force, bool closed) {
    collectCuts(directions[d], limit, closed || force);
    const Match match = matchAt(d, 0, limit);
    if (match.kind == Match::Kind::Good) {
        take(d, match.length, 0);
        return match.length;
    }
    if (match.kind == Match::Kind::Need && !force) {
        // A frame may still come whole; unless a good frame starts after a silence: then the
        // bytes before it are a unit of their own.
        const auto before = std::find_if(cuts.begin(), cuts.end(), [&](int64_t cut) {
            return cut < limit && matchAt(d, cut, limit).kind == Match::Kind::Good;
        });
        if (before == cuts.end())
            return 0;
        const int64_t unit = *before;
        int64_t taken = 0;
        while (taken < unit)
            taken += step(d, unit - taken, true, true);
        return taken;
    }
    // No frame at the start: the bytes up to the first silence are a unit. One as long as the
    // frame its header announces is that frame with a bad check, also when a good frame follows
    // it directly; anything else is unframed up to where a frame could start. Bytes as long as
    // such a frame with no silence after them yet wait for what comes next.
    const int64_t unit = cuts.empty() ? limit : cuts.front();
    for (const int bad : match.bad) {
        if (bad <= 0 || bad > limit)
            continue;
        if (bad == unit && cuts.empty())
            return 0;
        if (bad == unit || (bad < limit && matchAt(d, bad, limit).kind == Match::Kind::Good)) {
            take(d, bad, 0);
            return bad;
        }
    }
    Direction& direction = directions[d];
    const bool whole = !force && !closed && limit == int64_t(direction.bytes.size());
    int64_t at = whole ? std::max<int64_t>(1, direction.noFrameBefore) : 1;
    for (; at < unit; ++at) {
        const Match next = matchAt(d, at, limit);
        if (next.kind == Match::Kind::Good)
            break;
        if (next.kind == Match::Kind::Fail && whole)
            direction.noFrameBefore = at + 1;
        // Where a frame may yet start, the unit may yet go on: it is waited for while it is
        // shorter than two frames.
        if (next.kind == Match::Kind::Need && !force) {
            if (limit < qsizetype{2} * maxFrame && cuts.empty())
                return 0;
            break;
        }
    }
    at = std::min<int64_t>(at, kMaxRunSize);
    take(d, at, kFooterUnframed);
    return at;
}

void Framer::Private::take(int d, int64_t length, uint16_t footer) {
    Direction& direction = directions[d];
    const int64_t micros = byteTime(direction, 0);
    auto chunk = std::upper_bound(direction.chunks.begin(), direction.chunks.end(), int64_t(0),
                                  [](int64_t at, const Chunk& c) { return at < c.at; });
    const uint8_t lines = std::prev(chunk)->lines;
    const QByteArrayView payload(reinterpret_cast<const char*>(direction.bytes.data()), length);
    // Nothing waits before the direction's held bytes: the frame is written at once, else it
    // takes their place in the queue.
    qsizetype holder = holderIndex(d);
    if (holder < 0) {
        settle(d);
        holder = holderIndex(d);
    }
    if (holder == 0) {
        writeRecord(micros, kDataEvents[d], lines, footer, payload);
    } else {
        Item item;
        item.micros = micros;
        item.event = kDataEvents[d];
        item.lines = lines;
        item.footer = footer;
        item.direction = d;
        item.payload = payload.toByteArray();
        queue.insert(queue.begin() + holder, std::move(item));
    }
    direction.bytes.erase(direction.bytes.begin(), direction.bytes.begin() + length);
    direction.noFrameBefore = std::max<int64_t>(1, direction.noFrameBefore - length);
    for (Chunk& c : direction.chunks)
        c.at -= length;
    // Chunks wholly taken go; the one the rest starts in stays.
    auto keep = direction.chunks.begin();
    while (std::next(keep) != direction.chunks.end() && std::next(keep)->at <= 0)
        ++keep;
    direction.chunks.erase(direction.chunks.begin(), keep);
    if (direction.bytes.empty())
        direction.chunks.clear();
    if (footer == kFooterUnframed)
        ++counts.unframed;
    else
        ++counts.frames;
    counts.bytes += length;
}

qsizetype Framer::Private::holderIndex(int d) const {
    for (qsizetype i = 0; i < qsizetype(queue.size()); ++i)
        if (queue[size_t(i)].holder && queue[size_t(i)].direction == d)
            return i;
    return -1;
}

// Puts the place of a direction's held bytes where their first byte's time puts it: after
// every record of an earlier time, never before the direction's own.
void Framer::Private::settle(int d) {
    const Direction& direction = directions[d];
    const qsizetype at = holderIndex(d);
    if (direction.bytes.empty()) {
        if (at >= 0)
            queue.erase(queue.begin() + at);
        return;
    }
    const int64_t micros = byteTime(direction, 0);
    if (at < 0) {
        qsizetype to = qsizetype(queue.size());
        while (to > 0 && queue[size_t(to - 1)].micros > micros &&
               queue[size_t(to - 1)].direction != d)
            --to;
        Item holder;
        holder.micros = micros;
        holder.direction = d;
        holder.holder = true;
        queue.insert(queue.begin() + to, std::move(holder));
        return;
    }
    queue[size_t(at)].micros = micros;
    qsizetype to = at;
    while (to + 1 < qsizetype(queue.size()) && queue[size_t(to + 1)].micros <= micros &&
           queue[size_t(to + 1)].direction != d)
        ++to;
    if (to != at) {
        Item holder = std::move(queue[size_t(at)]);
        queue.erase(queue.begin() + at);
        queue.insert(queue.begin() + to, std::move(holder));
    }
}

void Framer::Private::writeRecord(int64_t micros, uint8_t event, uint8_t lines, uint16_t footer,
                                  QByteArrayView payload) {
    lastOut = std::max(lastOut, micros);
    stream::RecordHead head;
    head.seconds = uint32_t(lastOut / 1000000);
    head.micros = uint32_t(lastOut % 1000000);
    head.event = event;
    head.lines = lines;
    head.footer = footer;
    out->append(head, payload);
}

void Framer::Private::flush() {
    while (!queue.empty() && !queue.front().holder) {
        const Item& item = queue.front();
        writeRecord(item.micros, item.event, item.lines, item.footer, item.payload);
        queue.pop_front();
    }
}

Framer::Framer(const FramerSettings& settings) : d(std::make_unique<Private>()) {
    d->settings = settings;
    const int bits = settings.characterBits > 0 ? settings.characterBits : 10;
    d->character = settings.rate > 0 ? double(bits) * 1e6 / settings.rate : 0;
    d->gap = settings.gapMicros > 0 ? settings.gapMicros
                                    : defaultGapMicros(settings.protocol, settings.rate, bits);
    if (d->gap <= 0)
        d->gap = kFallbackGapMicros;
    d->hold = std::max({kHoldMicros, d->charactersMicros(kHoldCharacters), d->gap});
    d->maxFrame = maxFrameSize(settings.protocol);
}

Framer::~Framer() = default;

void Framer::add(const stream::RecordingRecord& record, stream::RecordBatch& out) {
    d->out = &out;
    // The records come in file order, whose times never go back.
    const int64_t micros = std::max(record.micros, d->lastIn);
    d->lastIn = micros;
    const int data = directionOfData(record.event);
    d->idleOthers(data, micros);
    if (data >= 0) {
        if (!record.payload.empty())
            d->addData(data, micros, record.lines, record.payload);
    } else {
        d->addOther(record, micros);
    }
    d->bound();
    d->flush();
}

void Framer::add(const stream::RecordsView& records, stream::RecordBatch& out) {
    stream::forEachRecord(records,
                          [&](const stream::RecordingRecord& record) { add(record, out); });
}

void Framer::idle(int64_t micros, stream::RecordBatch& out) {
    d->out = &out;
    d->idleOthers(-1, std::max(micros, d->lastIn));
    d->flush();
}

void Framer::finish(stream::RecordBatch& out) {
    d->out = &out;
    for (int direction = 0; direction < 2; ++direction)
        d->release(direction);
    d->flush();
}

const FramerSettings& Framer::settings() const {
    return d->settings;
}

const FramerCounts& Framer::counts() const {
    return d->counts;
}

} // namespace frames

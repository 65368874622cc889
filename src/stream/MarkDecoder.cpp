// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/MarkDecoder.h"

#include <cstring>

namespace stream {

namespace {

// A run of data joins the last piece when that is data, so bytes split by chunk edges or a doubled
// 0xFF stay in one piece; an empty view adds nothing.
void appendData(std::vector<Piece>& out, QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    if (!out.empty() && out.back().kind == Piece::Kind::Data)
        out.back().bytes.append(bytes);
    else
        out.push_back({Piece::Kind::Data, bytes.toByteArray()});
}

} // namespace

// The state outlives the call, so a mark split across chunks ("\377" ending one chunk, "\0"
// starting the next) is decoded as if it came whole.
void MarkDecoder::decode(QByteArrayView chunk, std::vector<Piece>& out) {
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    while (p < end) {
        switch (m_state) {
        case State::Plain: {
            // Everything before the next 0xFF is plain data, taken in one append.
            const char* mark = static_cast<const char*>(memchr(p, '\377', size_t(end - p)));
            const char* stop = mark ? mark : end;
            appendData(out, QByteArrayView(p, stop - p));
            p = stop;
            if (mark) {
                m_state = State::Escape;
                ++p;
            }
            break;
        }
        case State::Escape:
            // "\377 \0" says the byte after it arrived with an error, whatever that byte is.
            if (*p == '\0') {
                m_state = State::Marked;
            } else {
                // "\377 \377" is a real 0xFF. n_tty sends nothing else after a lone \377; should
                // another byte come, both are kept as data rather than lost.
                appendData(out, QByteArrayView("\377", 1));
                if (*p != '\377')
                    appendData(out, QByteArrayView(p, 1));
                m_state = State::Plain;
            }
            ++p;
            break;
        case State::Marked:
            // A zero byte is kept apart (MarkedZero), since a break arrives as a marked zero:
            // "\377\0\0" gives MarkedZero, "\377\0A" gives Marked holding 'A'.
            out.push_back(
                {*p == '\0' ? Piece::Kind::MarkedZero : Piece::Kind::Marked, QByteArray(1, *p)});
            m_state = State::Plain;
            ++p;
            break;
        }
    }
}

// The first call only sets the base; later ones add each counter's growth. The subtraction is
// unsigned, so a counter that wrapped past its maximum still adds its small true growth.
void MarkClassifier::counted(const ErrorCounts& now) {
    if (m_based) {
        m_frame += now.frame - m_last.frame;
        m_parity += now.parity - m_last.parity;
        m_brk += now.brk - m_last.brk;
        m_overruns += (now.overrun - m_last.overrun) + (now.bufOverrun - m_last.bufOverrun);
    }
    m_last = now;
    m_based = true;
}

// Overruns have no mark in the stream, so they are handed out as a count and cleared.
uint32_t MarkClassifier::takeOverruns() {
    const uint32_t overruns = m_overruns;
    m_overruns = 0;
    return overruns;
}

MarkClassifier::Kind MarkClassifier::classify(const Piece& mark) {
    // A marked zero is a break when breaks are pending, or when no framing or parity error is left
    // to explain it; with m_brk 0 and m_frame 1 it counts as framing instead.
    if (mark.kind == Piece::Kind::MarkedZero && (m_brk > 0 || (m_frame == 0 && m_parity == 0))) {
        if (m_brk > 0)
            --m_brk;
        return Kind::Break;
    }
    if (m_frame > 0) {
        --m_frame;
        return Kind::Framing;
    }
    if (m_parity > 0) {
        --m_parity;
        return Kind::Parity;
    }
    // With every count used up, a mark is taken for a framing error.
    return Kind::Framing;
}

} // namespace stream

// The handlers of the pedal's replies on arbitrary frames: the decoder's slot
// filling the device model, the application worker's acknowledgement handler
// and the update worker's reply handler.
//
// The input is a series of records; the first byte of each says what it is:
//   0 (mod 3): a frame for the link. Two bytes body length (11 bits), the
//      body (zero-filled where the input ends), one byte count of bytes that
//      follow the frame in its last transfer, and those bytes. The frame gets
//      its checksum and goes through both workers' receive threads in HID
//      reads, the way the program takes it in.
//   1 (mod 3): a byte vector handed straight to the three handlers, as a
//      receive thread would hand on a frame: two bytes size, then the bytes.
//   2 (mod 3): the window's slot number for the next delete reply (SetIndex).
//
// Everything runs on two sets of handlers that see the same frames but
// different bytes behind each frame's end, and a third that is spared the
// vectors too short for their frame. Checks: all three end in the same state
// (nothing past a frame is taken for part of it, and a vector that ends
// inside the frame its length field announces changes nothing); stored presets
// stay inside their limits; a delete reply reports the remembered slot; every
// frame given to the link reaches both workers once.
#include "common/qzkbasereceivethread.h"
#include "common/qzkupdatewritethread.h"
#include "fuzzfile.h"
#include "fuzzframe.h"
#include "usb/datainfo.h"
#include "usb/productinfo.h"
#include "usb/qdataanalysis.h"
#include "usb/qusbwritethread.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int SignalCount = 6;

bool sameModel(const DataInfo& a, const DataInfo& b)
{
    return a.m_statusValue == b.m_statusValue && a.m_currentPresetIndex == b.m_currentPresetIndex
        && a.m_currentPreset == b.m_currentPreset
        && std::equal(a.m_presets, a.m_presets + DataInfo::PresetCount, b.m_presets)
        && std::memcmp(a.m_irFlags, b.m_irFlags, sizeof a.m_irFlags) == 0
        && std::memcmp(a.m_irNames, b.m_irNames, sizeof a.m_irNames) == 0 && a.m_switch1 == b.m_switch1
        && a.m_switch2 == b.m_switch2 && a.m_cabMode == b.m_cabMode;
}

bool sameProduct(const ProductInfo& a, const ProductInfo& b)
{
    return a.m_deviceName == b.m_deviceName && a.m_version1 == b.m_version1
        && a.m_appVersion == b.m_appVersion && a.m_version3 == b.m_version3 && a.m_mode == b.m_mode;
}

bool withinLimits(const CABModuleData& c)
{
    return c.m_level <= 100 && c.m_cabType <= 10 && c.m_latency <= 100 && c.m_lowCut <= 100
        && c.m_highCut <= 100;
}

// One program's worth of reply handlers, wired as the windows wire them, with
// links that are not open: nothing is ever sent. Built once and reset after
// each input.
struct Handlers {
    QUsbWriteThread app;
    QDataAnalysis decoder;
    QZKUpdateWriteThread update;
    int raised[SignalCount] = {};
    int appFrames = 0;
    int updateFrames = 0;

    Handlers()
    {
        app.setLibusb(nullptr);
        update.setLibusb(nullptr);
        // Only the product code is kept: there is no link to open.
        update.openUsbConnect(0x0483, 0x5703, 200, "LP07");
        decoder.setWriteThread(&app);
        QObject::connect(&app, &QZKBaseWriteThread::emitAnalysis, &app, [this] { ++appFrames; });
        QObject::connect(&update, &QZKBaseWriteThread::emitAnalysis, &update, [this] { ++updateFrames; });
        QObject::connect(&decoder, &QDataAnalysis::emitUpdateIR, &decoder, [this] { ++raised[0]; });
        QObject::connect(&decoder, &QDataAnalysis::emitDeleteIR, &decoder, [this](int index) {
            FUZZ_CHECK(index == decoder.GetIndex());
            ++raised[1];
        });
        QObject::connect(&decoder, &QDataAnalysis::emitShowIRFileName, &decoder, [this] { ++raised[2]; });
        QObject::connect(&decoder, &QDataAnalysis::emitUpdateCAB, &decoder, [this] { ++raised[3]; });
        QObject::connect(&decoder, &QDataAnalysis::emitUpdateBypass, &decoder, [this] { ++raised[4]; });
        QObject::connect(&decoder, &QDataAnalysis::emitUpdatePresetIndex, &decoder, [this] { ++raised[5]; });
    }

    // As built: a new receive thread for each worker (no partial frame kept)
    // and the device model and counts back at their start. The last
    // acknowledged packet, the update worker's pedal product and start status
    // stay as the input left them: no handler reads them, and all three sets
    // hold the same values, compared after every record. Done at the end of
    // an input, so that what it allocated is freed within it: more
    // allocations than frees would make libFuzzer run it again for leaks.
    void reset()
    {
        app.setLibusb(nullptr);
        update.setLibusb(nullptr);
        *decoder.dataInfo() = DataInfo();
        *decoder.productInfo() = ProductInfo();
        decoder.SetIndex(0);
        std::fill(raised, raised + SignalCount, 0);
        appFrames = 0;
        updateFrames = 0;
    }

    void fromLink(const FuzzBytes& stream)
    {
        for (QZKBaseReceiveThread* r : { app.receiveThread(), update.receiveThread() })
            fuzzHidReads(stream, [r](unsigned char* read, int size) { r->DealData(read, size); });
    }

    void direct(const FuzzBytes& v)
    {
        decoder.dataAnalysis(v);
        app.DealData(v);
        // The update worker's handler is a protected slot: reached by name, as a connection would.
        FUZZ_CHECK(QMetaObject::invokeMethod(
            &update, "DealData", Qt::DirectConnection, Q_ARG(std::vector<unsigned char>, v)));
    }

    // The first part in which two sets differ, or null.
    const char* differenceTo(const Handlers& o) const
    {
        if (!sameModel(*decoder.dataInfo(), *o.decoder.dataInfo()))
            return "the device model";
        if (!sameProduct(*decoder.productInfo(), *o.decoder.productInfo()))
            return "the product texts";
        if (!std::equal(raised, raised + SignalCount, o.raised))
            return "the decoder's signals";
        if (app.lastAckIndex() != o.app.lastAckIndex())
            return "the acknowledged packet";
        if (update.pedalProduct() != o.update.pedalProduct())
            return "the update worker's pedal product";
        if (update.startStatus() != o.update.startStatus())
            return "the update worker's start status";
        if (appFrames != o.appFrames || updateFrames != o.updateFrames)
            return "the frames handed on";
        return nullptr;
    }

    void checkModel() const
    {
        const DataInfo& info = *decoder.dataInfo();
        for (const PresetData& p : info.m_presets)
            FUZZ_CHECK(withinLimits(p.m_firstModule) && withinLimits(p.m_secondModule));
        for (int i = 0; i < DataInfo::IrCount; ++i)
            FUZZ_CHECK(info.irName(i).size() <= std::size_t(DataInfo::IrNameSize));
        FUZZ_CHECK(app.lastAckIndex() >= -1 && app.lastAckIndex() <= 255);
    }
};

// Bytes that follow a frame in its transfer, made free of 0xAA so that they
// cannot start a frame of their own; the twin gets other bytes in their place.
FuzzBytes trailing(const unsigned char* p, std::size_t n, bool twin)
{
    FuzzBytes t(p, p + n);
    for (unsigned char& b : t) {
        if (twin)
            b = static_cast<unsigned char>(~b);
        if (b == 0xAA)
            b = 0xAB;
    }
    return t;
}

struct Reader {
    const unsigned char* data;
    std::size_t size;
    std::size_t at = 0;
    bool done() const { return at >= size; }
    unsigned char byte() { return at < size ? data[at++] : 0; }
    std::size_t take(std::size_t n)
    {
        n = std::min(n, size - std::min(at, size));
        at += n;
        return n;
    }
};

} // namespace

// Every frame travels by value through several handlers, so an input makes
// many short-lived vectors. With ASan's default 256 MB quarantine each of them
// lands on fresh pages, and page faults took most of a run's time; an input
// frees far less than 16 MB, so a use after free within it is still caught.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // a takes the input as it is; b sees other bytes behind every frame; c
    // never sees the vectors that are too short for their frame. Built once.
    static Handlers a, b, c;
    Reader in { data, size };
    while (!in.done()) {
        const unsigned char kind = in.byte() % 3;
        if (kind == 0) {
            std::size_t length = in.byte();
            length |= std::size_t(in.byte() & 0x07) << 8;
            FuzzBytes body(length, 0);
            const std::size_t from = in.at;
            const std::size_t got = in.take(length);
            std::copy(data + from, data + from + got, body.begin());
            const FuzzBytes frame = fuzzFrameOfBody(body);
            const std::size_t tailFrom = in.at + 1;
            const std::size_t tail = in.take(in.byte() % 64);
            FuzzBytes sa = frame, sb = frame;
            const FuzzBytes ta = trailing(data + tailFrom, tail, false),
                            tb = trailing(data + tailFrom, tail, true);
            sa.insert(sa.end(), ta.begin(), ta.end());
            sb.insert(sb.end(), tb.begin(), tb.end());
            const int before = a.appFrames;
            a.fromLink(sa);
            b.fromLink(sb);
            c.fromLink(sa);
            FUZZ_CHECK(a.appFrames == before + 1 && a.updateFrames == a.appFrames);
        } else if (kind == 1) {
            std::size_t n = in.byte();
            n |= std::size_t(in.byte() & 0x07) << 8;
            const std::size_t from = in.at;
            n = in.take(n);
            const FuzzBytes v(data + from, data + from + n);
            FuzzBytes w = v;
            const int length = n >= 4 ? v[2] | v[3] << 8 : -1;
            if (length >= 0 && n > std::size_t(length) + 6)
                for (std::size_t k = std::size_t(length) + 6; k < n; ++k)
                    w[k] = static_cast<unsigned char>(~w[k]);
            a.direct(v);
            b.direct(w);
            // A vector that ends before its command byte or inside its body holds no reply.
            const bool cut = n < 5 || n < std::size_t(length + 4);
            if (!cut)
                c.direct(v);
        } else {
            const int index = in.byte() % 4;
            for (Handlers* h : { &a, &b, &c })
                h->decoder.SetIndex(index);
        }
        a.checkModel();
        for (const Handlers* other : { &b, &c }) {
            if (const char* part = a.differenceTo(*other)) {
                std::fprintf(stderr, "handlers %c differ from a in %s\n", other == &b ? 'b' : 'c', part);
                std::abort();
            }
        }
    }
    for (Handlers* h : { &a, &b, &c })
        h->reset();
    return 0;
}

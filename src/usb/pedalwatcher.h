#pragma once

#include "common/qzkbaselibusb.h"

#include <QObject>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;

// Tells when a device with the pedal's USB ids arrives or leaves, without
// opening it. Where libusb offers hot-plug, its callbacks are delivered by a
// thread of this class's own that handles the events of a private libusb
// context; elsewhere the device list is compared every PollIntervalMs on the
// owner's thread. Either way the signals come on the owner's thread, the
// devices attached at start first, as arrivals. A receiver may stop the
// watcher, but must not delete it, from a slot of its signals.
class PedalWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 500;

    enum class Method {
        Stopped,
        Hotplug,
        Poll,
    };

    explicit PedalWatcher(QObject* parent = nullptr);
    ~PedalWatcher() override;

    // False when libusb cannot be used at all (the watcher stays stopped).
    bool start();
    void stop();
    Method method() const { return m_method; }
    // The devices with the pedal's ids attached as last reported, in arrival order.
    const std::vector<UsbLocation>& attached() const { return m_attached; }

signals:
    void pedalArrived(UsbLocation where);
    void pedalLeft(UsbLocation where);

private slots:
    // On the owner's thread: reports what the hot-plug thread queued.
    void drainEvents();
    void poll();

private:
    struct Event {
        UsbLocation where;
        bool arrived = false;
    };
    static int LIBUSB_CALL hotplugCallback(
        libusb_context* context, libusb_device* device, libusb_hotplug_event event, void* self);
    bool startHotplug();
    void queueEvent(const Event& event);
    void report(const Event& event);

    libusb_context* m_context = nullptr;
    Method m_method = Method::Stopped;
    int m_hotplugHandle = 0;
    std::thread m_eventThread;
    std::atomic<int> m_stopEvents { 0 };
    std::mutex m_queueMutex;
    std::vector<Event> m_queue; // guarded by m_queueMutex
    bool m_drainPosted = false; // guarded by m_queueMutex
    QTimer* m_pollTimer = nullptr;
    std::vector<UsbLocation> m_attached;
};

#include "iowkit/device_set.h"

#include "iowkit/models.h"

#include <algorithm>
#include <cstring>

namespace iowkit {
namespace {

// How often a device that has gone is looked for again: writes to it cost nothing in between.
constexpr std::chrono::seconds kRescanInterval{1};
constexpr std::uint32_t kDefaultReadTimeoutMs = 1000;
constexpr std::size_t kSerialLength = 8;

}  // namespace

struct DeviceSet::Device {
    std::uintptr_t handle = 0;
    DeviceInfo info;
    // By pipe; interface 0 is opened at its first use, so it stays free for others until then.
    std::unique_ptr<Channel> channels[2];
    bool gone = false;
    std::chrono::steady_clock::time_point lastSearch;
    LcdSetupLog lcdSetup;
    std::uint32_t readTimeoutMs = kDefaultReadTimeoutMs;
};

DeviceSet::DeviceSet(std::unique_ptr<Backend> backend, Clock clock)
    : backend_(std::move(backend)), clock_(std::move(clock)) {}

DeviceSet::~DeviceSet() = default;

void* DeviceSet::OpenAll() {
    devices_.clear();
    for (DeviceInfo& info : backend_->Enumerate()) {
        auto channel = backend_->Open(info, kSpecialModePipe);
        if (!channel) continue;
        auto device = std::make_unique<Device>();
        device->handle = ++lastHandle_;
        device->info = std::move(info);
        device->channels[kSpecialModePipe] = std::move(channel);
        devices_.push_back(std::move(device));
    }
    return devices_.empty() ? nullptr : reinterpret_cast<void*>(devices_.front()->handle);
}

void DeviceSet::CloseAll(void* handle) {
    if (Find(handle)) devices_.clear();
}

std::uint32_t DeviceSet::Write(void* handle, std::uint32_t pipe, const char* buffer,
                               std::uint32_t length) {
    Device* device = Find(handle);
    if (!device || pipe > kSpecialModePipe || !buffer || length == 0) return 0;
    if (device->gone && !Recover(*device)) return 0;
    const auto* report = reinterpret_cast<const std::uint8_t*>(buffer);
    if (Send(*device, pipe, report, length) != Transfer::Done) return 0;
    if (pipe == kSpecialModePipe) device->lcdSetup.Note(report, length);
    return length;
}

DeviceSet::Device* DeviceSet::Find(void* handle) const {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    for (const auto& device : devices_) {
        if (device->handle == value) return device.get();
    }
    return nullptr;
}

Channel* DeviceSet::ChannelFor(Device& device, std::uint32_t pipe) {
    auto& channel = device.channels[pipe];
    if (!channel) channel = backend_->Open(device.info, pipe);
    return channel.get();
}

Transfer DeviceSet::Send(Device& device, std::uint32_t pipe, const std::uint8_t* report,
                         std::size_t length) {
    Channel* channel = ChannelFor(device, pipe);
    if (!channel) return Transfer::NotDone;
    // A longer report than the interface takes would lose its tail: refuse it instead.
    std::vector<std::uint8_t> padded(channel->ReportSize(), 0);
    if (length > padded.size()) return Transfer::NotDone;
    std::memcpy(padded.data(), report, length);
    const Transfer result = channel->Write(padded.data());
    if (result == Transfer::Gone) MarkGone(device);
    return result;
}

void DeviceSet::MarkGone(Device& device) {
    device.channels[0].reset();
    device.channels[1].reset();
    device.gone = true;
    device.lastSearch = clock_();
}

bool DeviceSet::Recover(Device& device) {
    const auto now = clock_();
    if (now - device.lastSearch < kRescanInterval) return false;
    device.lastSearch = now;

    for (DeviceInfo& info : backend_->Enumerate()) {
        if (info.productId != device.info.productId || info.serial != device.info.serial) continue;
        auto channel = backend_->Open(info, kSpecialModePipe);
        if (!channel) return false;
        device.info = std::move(info);
        device.channels[kSpecialModePipe] = std::move(channel);
        device.gone = false;
        // The display lost its set-up with its power: give it the same again before anything else.
        for (const auto& report : device.lcdSetup.Reports()) {
            if (Send(device, kSpecialModePipe, report.data(), report.size()) != Transfer::Done) {
                if (!device.gone) MarkGone(device);
                return false;
            }
        }
        return true;
    }
    return false;
}

std::uint32_t DeviceSet::Read(void* handle, std::uint32_t pipe, char* buffer,
                              std::uint32_t length) {
    Device* device = Find(handle);
    if (!device || device->gone || pipe > kSpecialModePipe || !buffer || length == 0) return 0;
    Channel* channel = ChannelFor(*device, pipe);
    if (!channel) return 0;
    std::vector<std::uint8_t> report(channel->ReportSize(), 0);
    const Transfer result = channel->Read(report.data(), device->readTimeoutMs);
    if (result == Transfer::Gone) MarkGone(*device);
    if (result != Transfer::Done) return 0;
    const std::size_t count = std::min<std::size_t>(length, report.size());
    std::memcpy(buffer, report.data(), count);
    return static_cast<std::uint32_t>(count);
}

bool DeviceSet::ReadImmediate(void* handle, std::uint32_t* value) {
    Device* device = Find(handle);
    if (!device || device->gone || !value) return false;
    Channel* channel = ChannelFor(*device, kPinsPipe);
    if (!channel) return false;
    std::vector<std::uint8_t> report(channel->ReportSize(), 0);
    const Transfer result = channel->Read(report.data(), 0);
    if (result == Transfer::Gone) MarkGone(*device);
    if (result != Transfer::Done) return false;
    // The pins follow the report ID, lowest port first.
    std::uint32_t pins = 0;
    for (std::size_t i = 1; i < report.size() && i <= 4; ++i)
        pins |= std::uint32_t{report[i]} << (8 * (i - 1));
    *value = pins;
    return true;
}

std::uint32_t DeviceSet::Count() const { return static_cast<std::uint32_t>(devices_.size()); }

void* DeviceSet::HandleOf(std::uint32_t number) const {
    if (number < 1 || number > devices_.size()) return nullptr;
    return reinterpret_cast<void*>(devices_[number - 1]->handle);
}

std::uint32_t DeviceSet::ProductId(void* handle) const {
    const Device* device = Find(handle);
    return device ? device->info.productId : 0;
}

bool DeviceSet::SerialNumber(void* handle, wchar_t* serial) const {
    const Device* device = Find(handle);
    if (!device || !serial) return false;
    const std::string& text = device->info.serial;
    const std::size_t count = std::min(text.size(), kSerialLength);
    for (std::size_t i = 0; i < count; ++i) serial[i] = static_cast<unsigned char>(text[i]);
    serial[count] = L'\0';
    return !text.empty();
}

bool DeviceSet::SetReadTimeout(void* handle, std::uint32_t milliseconds) {
    Device* device = Find(handle);
    if (!device) return false;
    device->readTimeoutMs = milliseconds;
    return true;
}

}  // namespace iowkit

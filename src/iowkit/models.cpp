#include "iowkit/models.h"

namespace iowkit {
namespace {

// IOW24 and IOW40 take 8-byte special-mode reports; the later models take 64-byte ones.
// Interface 0 of the later models carries 7-byte reports although its endpoint says otherwise.
constexpr Model kModels[] = {
    {0x1500, "IO-Warrior 40", {4, 8}},     {0x1501, "IO-Warrior 24", {2, 8}},
    {0x1511, "IO-Warrior 24 PV1", {2, 8}}, {0x1512, "IO-Warrior 24 PV2", {2, 8}},
    {0x158A, "IO-Warrior 24 SAG", {2, 8}}, {0x1503, "IO-Warrior 56", {7, 64}},
    {0x158B, "IO-Warrior 56 AM", {7, 64}}, {0x1504, "IO-Warrior 28", {7, 64}},
    {0x1505, "IO-Warrior 28 L", {7, 64}},  {0x1506, "IO-Warrior 100", {7, 64}},
};

}  // namespace

const Model* FindModel(std::uint16_t productId) {
    for (const Model& model : kModels) {
        if (model.productId == productId) return &model;
    }
    return nullptr;
}

}  // namespace iowkit

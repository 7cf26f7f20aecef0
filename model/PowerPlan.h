// The power-plan setting: sleep and display time-outs and the power-button and lid actions of the
// active power scheme, on mains (AC) and battery (DC).
#pragma once

#include <cstdint>
#include <utility>

#include "SettingBase.h"
#include "minwindef.h"

namespace Model::Setting {

class MODEL_EXPORT PowerPlan : public SettingBase {
  public:
    // (AC, DC) value indices.
    using Pair = std::pair<uint32_t, uint32_t>;

    PowerPlan();
    PowerPlan(const PowerPlan& other);
    PowerPlan& operator=(const PowerPlan& other);
    ~PowerPlan() override;

    void GetSettings(QrXMLDocument& document, QrXmlElement parent) override;
    bool SetSettings(QrXmlElement parent) override;

    // Asks Windows for the active scheme into activeScheme_.
    bool CreatePolicy();
    // One setting's AC and DC index from activeScheme_; (false, (0, 0)) on failure. ac and dc are the
    // results' initial contents only.
    std::pair<bool, Pair> GetPowerAttribute(uint32_t ac, uint32_t dc, const GUID& subgroup,
                                            const GUID& setting);
    std::pair<bool, Pair> GetSleepTimes();
    std::pair<bool, Pair> GetScreenOffTimes();
    std::pair<bool, Pair> GetPowerButtonSettings();
    std::pair<bool, Pair> GetCoverSettings();
    // Each writes one pair into the active scheme and activates the scheme again.
    bool SetSleepTimes(Pair values);
    bool SetScreenOffTimes(Pair values);
    bool SetPowerButtonSettings(Pair values);
    bool SetCoverSettings(Pair values);

  private:
    GUID* activeScheme_;
};

} // namespace Model::Setting

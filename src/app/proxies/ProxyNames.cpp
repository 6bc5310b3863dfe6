/*
 * Hands the views each status and preset as the text rawValue stores for it. ProxyRules.cpp
 * compares and labels the same texts as literals, so a changed stored text has to be changed there
 * too.
 */
#include "ProxyNames.h"

#include "Models.h"

QString ProxyStatusNames::generated() { return rawValue(ProxyStatus::generated); }
QString ProxyStatusNames::alreadyExists() { return rawValue(ProxyStatus::alreadyExists); }
QString ProxyStatusNames::unsupportedFormat() { return rawValue(ProxyStatus::unsupportedFormat); }
QString ProxyStatusNames::cancelled() { return rawValue(ProxyStatus::cancelled); }
QString ProxyStatusNames::failed() { return rawValue(ProxyStatus::failed); }

QString ProxyPresetNames::h2641080p() { return rawValue(ProxyPreset::h2641080p); }
QString ProxyPresetNames::h264720p() { return rawValue(ProxyPreset::h264720p); }
QString ProxyPresetNames::proRes422Proxy1080p() { return rawValue(ProxyPreset::proRes422Proxy1080p); }

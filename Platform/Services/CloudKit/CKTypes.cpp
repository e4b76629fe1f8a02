#include "Services/CloudKit/CKTypes.h"

#include <algorithm>

namespace svc::ck {

const fnd::Value& Record::objectForKey(const std::string& key) const {
    static const fnd::Value null;
    auto it = fields_.find(key);
    return it == fields_.end() ? null : it->second;
}

void Record::setObject(const std::string& key, fnd::Value value) {
    if (value.isNull()) {
        fields_.erase(key);
    } else {
        fields_[key] = std::move(value);
    }
    markChanged(key);
}

const Asset* Record::assetForKey(const std::string& key) const {
    auto it = assets_.find(key);
    return it == assets_.end() ? nullptr : &it->second;
}

void Record::setAsset(const std::string& key, Asset asset) {
    assets_[key] = std::move(asset);
    markChanged(key);
}

void Record::markChanged(const std::string& key) {
    if (std::find(changedKeys_.begin(), changedKeys_.end(), key) == changedKeys_.end()) {
        changedKeys_.push_back(key);
    }
}

fnd::Value Record::toValue() const {
    fnd::Dictionary value;
    value["recordType"] = recordType_;
    value["recordName"] = recordID_.recordName;
    value["zoneName"] = recordID_.zoneID.zoneName;
    value["recordChangeTag"] = recordChangeTag_;
    if (creationDate_) {
        value["created"] = *creationDate_;
    }
    if (modificationDate_) {
        value["modified"] = *modificationDate_;
    }
    value["fields"] = fields_;
    fnd::Dictionary assets;
    for (const auto& [key, asset] : assets_) {
        assets[key] = fnd::Dictionary{{"fileURL", asset.fileURL.string()}, {"size", asset.size}};
    }
    value["assets"] = assets;
    return value;
}

std::optional<Record> Record::fromValue(const fnd::Value& value) {
    if (!value.isDictionary() || !value["recordName"].isString()) {
        return std::nullopt;
    }
    Record record(value["recordType"].stringValue(),
                  RecordID{value["recordName"].stringValue(), RecordZoneID{value["zoneName"].stringValue(), {}}});
    record.recordChangeTag_ = value["recordChangeTag"].stringValue();
    if (auto date = value["created"].getDate()) {
        record.creationDate_ = *date;
    }
    if (auto date = value["modified"].getDate()) {
        record.modificationDate_ = *date;
    }
    if (auto fields = value["fields"].getDictionary()) {
        record.fields_ = *fields;
    }
    if (auto assets = value["assets"].getDictionary()) {
        for (const auto& [key, asset] : *assets) {
            record.assets_[key] = Asset{asset["fileURL"].stringValue(), asset["size"].integerValue(), {}, {}, {}};
        }
    }
    return record;
}

fnd::Value errorToValue(const fnd::Error& error) {
    return fnd::Dictionary{{"domain", error.domain}, {"code", error.code}, {"userInfo", error.userInfo}};
}

fnd::Error errorFromValue(const fnd::Value& value) {
    fnd::Error error(value["domain"].stringValue(), value["code"].integerValue());
    if (auto info = value["userInfo"].getDictionary()) {
        error.userInfo = *info;
    }
    return error;
}

std::string base64Encode(const fnd::Data& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (i < data.size()) {
        std::uint32_t n = data[i] << 16;
        if (i + 1 < data.size()) {
            n |= data[i + 1] << 8;
        }
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<fnd::Data> base64Decode(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+' || c == '-')
            return 62;
        if (c == '/' || c == '_')
            return 63;
        return -1;
    };
    fnd::Data out;
    std::uint32_t buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) {
            return std::nullopt;
        }
        int d = digit(c);
        if (d < 0) {
            return std::nullopt;
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
        }
    }
    if (padding > 2) {
        return std::nullopt;
    }
    return out;
}

} // namespace svc::ck

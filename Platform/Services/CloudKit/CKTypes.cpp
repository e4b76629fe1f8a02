#include "Services/CloudKit/CKTypes.h"

#include <algorithm>

#include "Foundation/Base64.h"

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
    return fnd::base64Encode(data);
}

std::optional<fnd::Data> base64Decode(const std::string& text) {
    return fnd::base64Decode(text);
}

} // namespace svc::ck

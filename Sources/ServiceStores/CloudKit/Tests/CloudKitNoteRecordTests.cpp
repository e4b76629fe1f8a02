#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "NoteStore/NoteStoreConstants.h"
#include "ServiceStores/CloudKit/CloudKitNoteRecord.h"

namespace fs = std::filesystem;
using namespace vd_cloudkit;
namespace ck = svc::ck;

namespace {

VDNoteEntry fullEntry() {
    return VDNoteEntry{
        {"annotation", "hello"},
        {"annotationTimestamp", 11},
        {"info", fnd::Dictionary{{"k", "v"}}},
        {"infoTimestamp", 12},
        {"creationDate", fnd::Date{100.0}},
        {"creationDateTimestamp", 13},
        {"tags", fnd::Array{"b", "A", "c"}},
        {"tagsTimestamp", 14},
        {"imageTimestamp", 15},
        {"thumbnailTimestamp", 16},
        {"storeId", "ignored"},
        {"rowId", 7},
    };
}

ck::Record noteRecord() {
    return ck::Record(kRecordType, recordIDWithStoreId("S1"));
}

TEST(CloudKitNoteRecord, WritesTheMetadataFieldsOfAnEntry) {
    ck::Record record = noteRecord();
    vd_setFromEntry(record, fullEntry(), std::nullopt, std::nullopt);
    EXPECT_EQ(record.objectForKey("vd_tags"), fnd::Value(fnd::Array{"A", "b", "c"}));
    EXPECT_EQ(record.objectForKey("vd_annotation"), fnd::Value("hello"));
    EXPECT_TRUE(record.objectForKey("vd_info").isString());
    EXPECT_EQ(record.objectForKey("vd_creationDate"), fnd::Value(fnd::Date{100.0}));
    EXPECT_EQ(record.objectForKey("vd_thumbnailTimestamp"), fnd::Value(16));
    // Only the metadata keys reach the record.
    EXPECT_EQ(record.fields().size(), 10u);
    EXPECT_TRUE(record.objectForKey("vd_storeId").isNull());

    // Optional keys missing or empty remove their fields; a required one missing raises.
    struct Case {
        const char* change;
        bool raises;
        const char* removedField;
    } cases[] = {
        {"no annotation", false, "vd_annotation"},
        {"empty tags", false, "vd_tags"},
        {"no tags", false, "vd_tags"},
        {"no imageTimestamp", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        ck::Record target = record;
        VDNoteEntry entry = fullEntry();
        std::string change = c.change;
        if (change == "no annotation")
            entry.erase("annotation");
        if (change == "empty tags")
            entry["tags"] = fnd::Array{};
        if (change == "no tags")
            entry.erase("tags");
        if (change == "no imageTimestamp")
            entry.erase("imageTimestamp");
        if (c.raises) {
            try {
                vd_setFromEntry(target, entry, std::nullopt, std::nullopt);
                ADD_FAILURE() << "no exception";
            } catch (const fnd::Exception& exception) {
                EXPECT_EQ(exception.name(), fnd::kInvalidArgumentException);
            }
        } else {
            vd_setFromEntry(target, entry, std::nullopt, std::nullopt);
            EXPECT_TRUE(target.objectForKey(c.removedField).isNull());
        }
    }
}

TEST(CloudKitNoteRecord, AssetsWithoutAnEntryChangeOnlyTheirFields) {
    fs::path file = fs::temp_directory_path() / ("ck-record-asset-" + std::to_string(getpid()));
    std::ofstream(file, std::ios::binary) << std::string(1234, 'p');
    ck::Record record = noteRecord();
    record.setObject("vd_annotation", "kept");
    record.clearChangedKeys();
    vd_setFromEntry(record, std::nullopt, ck::Asset{file, 0, {}, {}, {}}, std::nullopt);
    EXPECT_EQ(record.changedKeys(), (std::vector<std::string>{"vd_imageData", "vd_imageSize"}));
    EXPECT_EQ(record.objectForKey("vd_imageSize"), fnd::Value(1234));
    EXPECT_EQ(record.objectForKey("vd_annotation"), fnd::Value("kept"));
    EXPECT_EQ(vd_fileSize(ck::Asset{fs::path("/nonexistent/file"), 0, {}, {}, {}}), 0);

    // Reading back: the asset's bytes, tags as a set, missing keys left out.
    record.setObject("vd_tags", fnd::Array{"y", "x", "x"});
    record.setObject("vd_thumbnailData", "not an asset");
    VDNoteEntry entry{{"annotation", "old"}};
    record.setObject("vd_annotation", fnd::Value());
    vd_setEntry(record, entry, {"annotation", "tags", "imageData", "thumbnailData"});
    EXPECT_EQ(entry["annotation"], fnd::Value("old")) << "a missing field leaves the entry's value";
    EXPECT_EQ(entry["tags"], fnd::Value(fnd::Array{"x", "y"}));
    EXPECT_EQ(entry["imageData"].size(), 1234u);
    EXPECT_FALSE(entry.count("thumbnailData"));
    fs::remove(file);
}

TEST(CloudKitNoteRecord, TheHashIsTheModificationDateInWholeMilliseconds) {
    struct Case {
        std::optional<double> seconds;
        std::uint64_t hash;
    } cases[] = {{1.5, 1500}, {0.0009, 0}, {std::nullopt, 0}, {-5.0, 0}, {1e9 + 0.25, 1000000000250ull}};
    for (const auto& c : cases) {
        ck::Record record = noteRecord();
        if (c.seconds) {
            record.setModificationDate(fnd::Date{*c.seconds});
        }
        EXPECT_EQ(vd_hash(record), c.hash) << (c.seconds ? *c.seconds : -1);
    }
}

TEST(CloudKitErrorClassifiers, AnswerOnlyForTheCloudKitDomain) {
    EXPECT_TRUE(vd_isZoneBusy(fnd::Error(ck::kCKErrorDomain, 23)));
    EXPECT_FALSE(vd_isZoneBusy(fnd::Error(VDErrorDomain, 23)));
    EXPECT_TRUE(vd_isOverQuota(fnd::Error(ck::kCKErrorDomain, 25)));
    EXPECT_TRUE(vd_isChangeTokenExpired(fnd::Error(ck::kCKErrorDomain, 21)));
    EXPECT_TRUE(vd_isItemNotFound(fnd::Error(ck::kCKErrorDomain, 11)));
    EXPECT_TRUE(vd_isPermissionFailure(fnd::Error(ck::kCKErrorDomain, 10)));
    EXPECT_TRUE(vd_isServerRecordChanged(fnd::Error(ck::kCKErrorDomain, 14)));

    double retryAfter = 9;
    EXPECT_TRUE(vd_isRateLimited(fnd::Error(ck::kCKErrorDomain, 7), retryAfter));
    EXPECT_EQ(retryAfter, 9) << "no retry-after value leaves the caller's";
    EXPECT_TRUE(vd_isRateLimited(fnd::Error(ck::kCKErrorDomain, 6, {{ck::kCKErrorRetryAfterKey, 2.7}}), retryAfter));
    EXPECT_EQ(retryAfter, 2.7);
    EXPECT_FALSE(vd_isRateLimited(fnd::Error(VDErrorDomain, 7), retryAfter));

    fnd::Error partial(ck::kCKErrorDomain, 2,
                       {{ck::kCKPartialErrorsByItemIDKey,
                         fnd::Dictionary{{"S1", ck::errorToValue(fnd::Error(ck::kCKErrorDomain, 14))}}}});
    std::optional<fnd::Error> item;
    EXPECT_TRUE(vd_isPartialFailure(partial, "S1", item));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->code, 14);
    EXPECT_TRUE(vd_isPartialFailure(partial, "other", item));
    EXPECT_FALSE(item) << "no entry for the record clears the caller's error";
}

TEST(CloudKitStoreErrors, CarryTheServicesWaitAndOnlyItsOwnRevocation) {
    const fnd::Error throttled(ck::kCKErrorDomain, 7, {{ck::kCKErrorRetryAfterKey, 3.5}});
    const fnd::Error rejected(ck::kCKErrorDomain, 9, {{ck::kCKErrorServerErrorCodeKey, "AUTHENTICATION_FAILED"}});
    struct Case {
        const char* name;
        fnd::Error error;
        std::optional<fnd::Error> cause;
        std::optional<double> retryAfter;
        bool revoked;
    } cases[] = {
        {"a throttle", throttled, std::nullopt, 3.5, false},
        {"the session rejected", rejected, std::nullopt, std::nullopt, true},
        {"an application error over a throttle", fnd::Error(VDErrorDomain, 522), throttled, 3.5, false},
        {"an application error over a rejection", fnd::Error(VDErrorDomain, 512), rejected, std::nullopt, true},
        {"a network failure", fnd::Error(ck::kCKErrorDomain, 4), std::nullopt, std::nullopt, false},
        {"a code 9 of another domain", fnd::Error(VDErrorDomain, 9), std::nullopt, std::nullopt, false},
        {"a negative wait", fnd::Error(ck::kCKErrorDomain, 6, {{ck::kCKErrorRetryAfterKey, -1.0}}), std::nullopt,
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fnd::Error error = vd_storeError(c.error, c.cause);
        EXPECT_EQ(error.domain, c.error.domain);
        EXPECT_EQ(error.code, c.error.code);
        EXPECT_EQ(error.userInfo.count(VDErrorRetryAfterKey) != 0, c.retryAfter.has_value());
        if (c.retryAfter) {
            EXPECT_DOUBLE_EQ(error.userInfo[VDErrorRetryAfterKey].doubleValue(), *c.retryAfter);
        }
        EXPECT_EQ(error.userInfo.count(VDErrorAccountRevokedKey) != 0, c.revoked);
    }
}

} // namespace

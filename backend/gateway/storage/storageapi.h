#pragma once

#include "gateway/common/config.h"
#include "gateway/db/pool.h"
#include "gateway/http/message.h"
#include "gateway/storage/objectstore.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace korvi::gw {
class Gateway;
}

namespace korvi::gw::storage {

struct StorageOptions
{
    std::filesystem::path root;            // <data>/storage
    std::int64_t fileSizeLimit = 52428800; // global per-object limit (50 MB as hosted)
    std::string jwtSecret;
};

// Root from KORVI_DATA_DIR, global limit from KORVI_STORAGE_FILE_LIMIT (bytes).
StorageOptions optionsFrom(const Config &config);
// What the HTTP layer must accept on /storage/v1: the largest object plus form framing.
std::size_t requestBodyLimit(const StorageOptions &options);

// Who is asking: the verified claims of the bearer token (or of the apikey).
struct Caller
{
    std::string role;
    nlohmann::json claims;
    std::string sub;
};

// /storage/v1: buckets in storage.buckets, object rows in storage.objects, bytes on disk.
// Every metadata statement runs as the caller's role with its claims, so RLS decides.
class StorageApi
{
public:
    StorageApi(StorageOptions options, db::Pool &pool);
    ~StorageApi();
    Response handle(const Request &req, const std::string &rest);

    // Clears leftovers of a previous run and, every `period`, removes abandoned uploads
    // (reservations never confirmed) with their bytes.
    void startMaintenance(std::chrono::seconds period);
    // One pass of the removal; returns how many objects went.
    std::size_t sweepAbandoned();

private:
    enum class Read { Default, Authenticated, Public };

    Caller identify(const Request &req, bool required) const;
    void applyCaller(db::Connection &c, const Caller &caller, const Request &req,
                     const char *operation) const;

    Response listBuckets(const Request &req);
    Response getBucket(const Request &req, const std::string &id);
    Response createBucket(const Request &req);
    Response updateBucket(const Request &req, const std::string &id);
    Response deleteBucket(const Request &req, const std::string &id);

    Response upload(const Request &req, const std::string &bucket, const std::string &rawName,
                    bool put);
    Response download(const Request &req, const std::string &bucket, const std::string &rawName,
                      Read mode);
    Response downloadSigned(const Request &req, const std::string &bucket,
                            const std::string &rawName);
    Response sign(const Request &req, const std::string &bucket, const std::string &rawName);
    Response signMany(const Request &req, const std::string &bucket);
    Response removeMany(const Request &req, const std::string &bucket);
    Response removeOne(const Request &req, const std::string &bucket, const std::string &rawName);
    Response list(const Request &req, const std::string &bucket);
    Response info(const Request &req, const std::string &bucket, const std::string &rawName,
                  Read mode);

    struct ObjectRow
    {
        std::string id;
        std::string version;
        nlohmann::json metadata;
        nlohmann::json userMetadata;
        std::string name;
        std::string createdAt;
        std::string updatedAt;
        std::int64_t updatedEpoch = 0;
    };
    // Finds the row as the caller (RLS) or, with `caller` null, as the service itself.
    std::optional<ObjectRow> findObject(const Request &req, const Caller *caller,
                                        const std::string &bucket, const std::string &name);
    Response serve(const Request &req, const std::string &bucket, const ObjectRow &row,
                   std::optional<std::int64_t> expires);

    StorageOptions m_options;
    db::Pool &m_pool;
    ObjectStore m_store;
    std::mutex m_sweepMutex;
    std::condition_variable m_sweepWake;
    bool m_stopping = false;
    std::thread m_sweeper;
};

// Mounts /storage/v1 on the gateway.
void mount(Gateway &gateway);

} // namespace korvi::gw::storage

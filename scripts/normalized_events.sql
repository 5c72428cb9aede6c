-- The event table as the upstream pipeline writes it, for tests and the demo.
-- Run with the target database as the client's current database.
-- ReplacingMergeTree keeps the newest version of a row once parts merge;
-- readers use FINAL to see merged rows before that happens.
CREATE TABLE IF NOT EXISTS normalized_events
(
    timestamp DateTime,
    service String,
    release String,
    kind String,
    source String,
    is_error UInt8,
    status_code UInt16,
    span_name String,
    route String,
    exception_type String,
    message_normalized String,
    pattern_signature String,
    is_timeout UInt8,
    is_cancellation UInt8,
    is_retry UInt8,
    span_id String,
    parent_span_id String,
    peer_ip String,
    ua_class String,
    user_agent String,
    trace_id String
)
ENGINE = ReplacingMergeTree()
PARTITION BY toYYYYMMDD(timestamp)
ORDER BY (service, timestamp, trace_id, span_id, kind, pattern_signature);

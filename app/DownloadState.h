#pragma once

#include <cstdint>

// One enumeration for the overall state of a run and for the state of each part.
enum DownloadState : std::int32_t
{
    Idle            = 0,
    Completed       = 1,
    Corrupted       = 2,
    HttpError       = 3,
    UrlError        = 4,
    ConnectionError = 5,
    Downloaded      = 6,
    Retrying        = 7,
    Downloading     = 8,
    CheckingFiles   = 9,
    Unverified      = 10,
    NoticePending   = 11,
    ErrorPending    = 12,
    Combining       = 13,
    Done            = 14
};

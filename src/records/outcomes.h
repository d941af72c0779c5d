// Outcome codes: how a run ends, each also the process's exit status.
#pragma once

// A request answered: --help, --version or --list.
constexpr int CODE_ANSWERED = 0;
constexpr int STATUS_TIME_LIMIT = 1;
constexpr int STATUS_END_SEEN = 2;
constexpr int STATUS_BYTE_LIMIT = 3;
constexpr int CODE_HELP = 10;
constexpr int ERR_BAD_PARAMETER = 101;
constexpr int ERR_OPEN = 102;
constexpr int ERR_PORT_WRITE = 103;
constexpr int ERR_PORT_READ = 104;
constexpr int ERR_GET_STATE = 105;
constexpr int ERR_SET_STATE = 106;
constexpr int ERR_SET_TIMEOUTS = 107;
constexpr int ERR_FILE_WRITE = 108;

// Every code above, for what lists them all (the documents' tables).
constexpr int OUTCOME_CODES[] = {
    CODE_ANSWERED,     STATUS_TIME_LIMIT, STATUS_END_SEEN, STATUS_BYTE_LIMIT, CODE_HELP,
    ERR_BAD_PARAMETER, ERR_OPEN,          ERR_PORT_WRITE,  ERR_PORT_READ,     ERR_GET_STATE,
    ERR_SET_STATE,     ERR_SET_TIMEOUTS,  ERR_FILE_WRITE,
};

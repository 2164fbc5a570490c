/* A libmodbus RTU master that polls several servers on one line, for the shared-line tests and benchmark.
 *
 * Usage: libmodbus_poller DEVICE FIRST LAST ROUNDS GAP_US
 * Opens DEVICE at 19200 8N1 and, ROUNDS times, reads holding register A of each server A from FIRST to LAST
 * in turn, expecting the value A (servers started with register i holding i). After each exchange it leaves
 * the line silent for GAP_US microseconds. Prints one JSON line: right, wrong and failed polls, and polls per
 * second. Exits 0 when it ran, whatever the polls gave. */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double Now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: libmodbus_poller DEVICE FIRST LAST ROUNDS GAP_US\n");
        return 2;
    }
    const int first = atoi(argv[2]), last = atoi(argv[3]), rounds = atoi(argv[4]), gap = atoi(argv[5]);
    modbus_t* ctx = modbus_new_rtu(argv[1], 19200, 'N', 8, 1);
    if (ctx == NULL || modbus_connect(ctx) == -1) {
        fprintf(stderr, "libmodbus_poller: cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 0, 500000);
    int right = 0, wrong = 0, failed = 0;
    const double start = Now();
    for (int round = 0; round < rounds; ++round) {
        for (int address = first; address <= last; ++address) {
            uint16_t value = 0;
            modbus_set_slave(ctx, address);
            if (modbus_read_registers(ctx, address, 1, &value) != 1)
                ++failed;
            else if (value == address)
                ++right;
            else
                ++wrong;
            if (gap > 0)
                usleep((useconds_t)gap);
        }
    }
    const double elapsed = Now() - start;
    printf("{\"right\": %d, \"wrong\": %d, \"failed\": %d, \"polls_per_second\": %.1f}\n", right, wrong, failed,
           (right + wrong + failed) / elapsed);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

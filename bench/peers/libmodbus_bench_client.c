/* libmodbus_bench_client: times read-one-holding-register exchanges with libmodbus's blocking RTU client.
 *
 * Usage: libmodbus_bench_client DEVICE COUNT
 * Reads holding register 0 of server 1 COUNT times back to back and prints one JSON line: the median and
 * 99th percentile wall time per exchange in microseconds (nearest rank), the CPU time of the process per
 * exchange, its context switches per exchange and how many exchanges failed. */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

static double Now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static int Compare(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double NearestRank(const double* sorted, int count, double fraction)
{
    int rank = (int)(fraction * count + 0.999999);
    if (rank < 1)
        rank = 1;
    return sorted[rank - 1];
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: libmodbus_bench_client DEVICE COUNT\n");
        return 2;
    }
    const int count = atoi(argv[2]);
    double* walls = malloc(sizeof(double) * (count > 0 ? count : 1));
    modbus_t* ctx = modbus_new_rtu(argv[1], 19200, 'N', 8, 1);
    if (count <= 0 || walls == NULL || ctx == NULL) {
        fprintf(stderr, "libmodbus_bench_client: bad arguments\n");
        return 2;
    }
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 2, 0);
    if (modbus_connect(ctx) == -1) {
        fprintf(stderr, "libmodbus_bench_client: cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    int failures = 0;
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < count; ++i) {
        uint16_t value;
        const double start = Now();
        if (modbus_read_registers(ctx, 0, 1, &value) != 1) {
            ++failures;
            modbus_flush(ctx);
        }
        walls[i] = Now() - start;
    }
    getrusage(RUSAGE_SELF, &after);
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1e6 +
                       (after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec - before.ru_stime.tv_usec);
    const long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
    qsort(walls, count, sizeof(double), Compare);
    printf("{\"client\":\"libmodbus\",\"count\":%d,\"medianUs\":%.0f,\"p99Us\":%.0f,\"cpuUsPerExchange\":%.1f,"
           "\"switchesPerExchange\":%.1f,\"failures\":%d}\n",
           count, NearestRank(walls, count, 0.5), NearestRank(walls, count, 0.99), cpu / count,
           (double)switches / count, failures);
    modbus_close(ctx);
    modbus_free(ctx);
    free(walls);
    return 0;
}

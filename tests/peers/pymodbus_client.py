"""A pymodbus serial client for the interoperability tests of `brevio serve`.

Usage: pymodbus_client.py DEVICE rtu|ascii SLAVE_ID
Opens DEVICE at 19200 8N1 and runs the functions the simulator serves (1-8, 11, 12, 15, 16, 17, 22, 23, 24,
43/14) against a simulator started with --init pattern (register i holds i, bit i holds i mod 2) and --fifo 7: (an
empty FIFO queue at 7, none at 8), checking each value, and reading back what it wrote. Prints "ok" and exits
0 when all matched; prints the first mismatch and exits 1.
Exits with status 3 when pymodbus or its serial transport is missing.
"""
import sys

try:
    from pymodbus.client import ModbusSerialClient
    from pymodbus.file_message import ReadFifoQueueRequest
    from pymodbus.other_message import GetCommEventCounterRequest, GetCommEventLogRequest, ReportSlaveIdRequest
    from pymodbus.mei_message import ReadDeviceInformationRequest
    from pymodbus.other_message import ReportSlaveIdRequest
    from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer
    import serial  # noqa: F401  (the serial client needs it)
except ImportError as error:
    print(f"pymodbus_client: {error}", file=sys.stderr)
    sys.exit(3)


def expect(what, got, wanted):
    if got != wanted:
        print(f"{what}: got {got!r}, expected {wanted!r}", file=sys.stderr)
        sys.exit(1)


def answer(what, response):
    if response is None or response.isError():
        print(f"{what}: {response}", file=sys.stderr)
        sys.exit(1)
    return response


def main():
    device, mode, slave = sys.argv[1], sys.argv[2], int(sys.argv[3])
    framer = ModbusAsciiFramer if mode == "ascii" else ModbusRtuFramer
    client = ModbusSerialClient(port=device, framer=framer, baudrate=19200, bytesize=8, parity="N", stopbits=1,
                                timeout=2, retries=0)
    if not client.connect():
        print(f"cannot open {device}", file=sys.stderr)
        sys.exit(1)
    try:
        bits = answer("read coils", client.read_coils(100, 10, slave=slave)).bits[:10]
        expect("read coils", bits, [i % 2 == 1 for i in range(100, 110)])
        bits = answer("read discrete inputs", client.read_discrete_inputs(65531, 5, slave=slave)).bits[:5]
        expect("read discrete inputs", bits, [i % 2 == 1 for i in range(65531, 65536)])
        regs = answer("read holding", client.read_holding_registers(300, 125, slave=slave)).registers
        expect("read holding", regs, list(range(300, 425)))
        regs = answer("read input", client.read_input_registers(65530, 6, slave=slave)).registers
        expect("read input", regs, list(range(65530, 65536)))

        answer("write coil", client.write_coil(200, True, slave=slave))
        answer("write register", client.write_register(201, 0xBEEF, slave=slave))
        answer("write coils", client.write_coils(210, [True, True, False, True, False, False, True], slave=slave))
        answer("write registers", client.write_registers(220, [7, 0, 65535], slave=slave))

        bits = answer("read back coils", client.read_coils(199, 3, slave=slave)).bits[:3]
        expect("read back single coil", bits, [True, True, True])
        bits = answer("read back coils", client.read_coils(210, 7, slave=slave)).bits[:7]
        expect("read back coils", bits, [True, True, False, True, False, False, True])
        regs = answer("read back registers", client.read_holding_registers(201, 1, slave=slave)).registers
        expect("read back register", regs, [0xBEEF])
        regs = answer("read back registers", client.read_holding_registers(219, 5, slave=slave)).registers
        expect("read back registers", regs, [219, 7, 0, 65535, 223])

        answer("mask write", client.mask_write_register(address=230, and_mask=0x00F2, or_mask=0x0025, unit=slave))
        regs = answer("read back masked", client.read_holding_registers(230, 1, slave=slave)).registers
        expect("mask write", regs, [(230 & 0x00F2) | (0x0025 & ~0x00F2 & 0xFFFF)])
        regs = answer("read/write registers", client.readwrite_registers(
            read_address=240, read_count=3, write_address=241, write_registers=[11, 12], unit=slave)).registers
        expect("read/write registers", regs, [240, 11, 12])
        answer("read exception status", client.read_exception_status(slave=slave))
        echo = answer("diagnostics query data", client.diag_query_data(0x1234, slave=slave))
        expect("diagnostics query data", tuple(echo.message), (0x1234,))
        identity = answer("report server id", client.execute(ReportSlaveIdRequest(unit=slave)))
        expect("report server id", b"brevio serve" in identity.identifier, True)
        basic = answer("device identification", client.execute(
            ReadDeviceInformationRequest(read_code=0x01, object_id=0x00, unit=slave)))
        expect("device identification basic", sorted(basic.information), [0, 1, 2])
        expect("device identification vendor", basic.information[0], b"Brevio")
        regular = answer("device identification", client.execute(
            ReadDeviceInformationRequest(read_code=0x02, object_id=0x00, unit=slave)))
        expect("device identification regular", regular.information.get(4), b"Brevio Modbus simulator")
        one = answer("device identification", client.execute(
            ReadDeviceInformationRequest(read_code=0x04, object_id=0x05, unit=slave)))
        expect("device identification object 5", one.information, {5: b"brevio serve"})

        # Each read completed counts one event; the log's newest events are the receipt of its own request,
        # then the counter's reply and request.
        before = answer("comm event counter", client.execute(GetCommEventCounterRequest(unit=slave)))
        expect("comm event counter status", before.status, True)
        answer("read holding", client.read_holding_registers(0, 1, slave=slave))
        after = answer("comm event counter", client.execute(GetCommEventCounterRequest(unit=slave)))
        expect("comm event counter", after.count, before.count + 1)
        log = answer("comm event log", client.execute(GetCommEventLogRequest(unit=slave)))
        expect("comm event log count", log.event_count, after.count)
        expect("comm event log events", log.events[:4], [0x80, 0x40, 0x80, 0x40])
        # pymodbus 3.0 decodes the values of a FIFO queue from a wrong count, so only an empty one reads right.
        fifo = answer("read fifo queue", client.execute(ReadFifoQueueRequest(7, unit=slave)))
        expect("read fifo queue", fifo.values, [])
        response = client.execute(ReadFifoQueueRequest(8, unit=slave))
        expect("read fifo queue without a queue is refused", response is not None and response.isError(), True)

        # A refused request comes back as a Modbus exception, not silence: 126 registers is over the limit.
        response = client.read_holding_registers(0, 126, slave=slave)
        expect("read 126 registers is refused", response is not None and response.isError(), True)
    finally:
        client.close()
    print("ok")


if __name__ == "__main__":
    main()

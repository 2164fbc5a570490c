"""A pymodbus serial server for the interoperability tests.

Usage: pymodbus_server.py DEVICE rtu|ascii SLAVE_ID
Opens DEVICE at 19200 8N1, prints "ready" once it listens, and serves SLAVE_ID from 100 coils, discrete
inputs, holding and input registers until it is terminated. Discrete input i is on when i is a multiple of 3;
input register i holds 1000 + i. Exits with status 3 when pymodbus or its serial transport is missing.
"""
import asyncio
import logging
import sys

try:
    from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
    from pymodbus.device import ModbusDeviceIdentification
    from pymodbus.server import StartAsyncSerialServer
    from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer
    import serial_asyncio  # noqa: F401  (the serial server needs it)
except ImportError as error:
    print(f"pymodbus_server: {error}", file=sys.stderr)
    sys.exit(3)


async def serve(device, framer, slave_id):
    store = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [False] * 100),
        di=ModbusSequentialDataBlock(0, [i % 3 == 0 for i in range(100)]),
        hr=ModbusSequentialDataBlock(0, [0] * 100),
        ir=ModbusSequentialDataBlock(0, [1000 + i for i in range(100)]),
        zero_mode=True,
    )
    identity = ModbusDeviceIdentification(info_name={"VendorName": "Peer", "ProductCode": "PM"})
    server = await StartAsyncSerialServer(
        context=ModbusServerContext(slaves={slave_id: store}, single=False),
        identity=identity,
        framer=framer,
        port=device,
        baudrate=19200,
        bytesize=8,
        parity="N",
        stopbits=1,
        defer_start=True,
    )
    await server.start()
    if server.transport is None:
        print(f"pymodbus_server: cannot open {device}", file=sys.stderr)
        sys.exit(1)
    print("ready", flush=True)
    await server.serve_forever()


def main():
    # The exception replies the tests provoke are expected; keep them out of the test log.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    if len(sys.argv) != 4 or sys.argv[2] not in ("rtu", "ascii"):
        print("usage: pymodbus_server.py DEVICE rtu|ascii SLAVE_ID", file=sys.stderr)
        sys.exit(2)
    framer = ModbusRtuFramer if sys.argv[2] == "rtu" else ModbusAsciiFramer
    asyncio.run(serve(sys.argv[1], framer, int(sys.argv[3])))


if __name__ == "__main__":
    main()

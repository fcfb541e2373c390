<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Catalogue</name>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Choose a value first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>请先选择类型<byte value="xd"/>
</source>
        <translation>Choose the type first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>请先选择通道</source>
        <translation>Choose a channel first</translation>
    </message>
    <message>
        <source>请先选择通道<byte value="xd"/>
</source>
        <translation>Choose a channel first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>“地址”须为十进制数：可带正负号和一个小数点，取值 -2147483648~2147483647</source>
        <translation>“Address” must be a decimal number, with a sign and one decimal point if need be, from -2147483648 to 2147483647</translation>
    </message>
    <message>
        <source>“站地址设置”须为十进制数：可带正负号和一个小数点，取值 -2147483648~2147483647</source>
        <translation>“Station address” must be a decimal number, with a sign and one decimal point if need be, from -2147483648 to 2147483647</translation>
    </message>
    <message>
        <source>“偏移值”须为十进制数：可带正负号和一个小数点，取值 -3276.8~3276.7</source>
        <translation>“Offset” must be a decimal number, with a sign and one decimal point if need be, from -3276.8 to 3276.7</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>set all CH</source>
        <translation>set all CH</translation>
    </message>
    <message>
        <source>CH1读取</source>
        <translation>Get CH1</translation>
    </message>
    <message>
        <source>CH2读取</source>
        <translation>Get CH2</translation>
    </message>
    <message>
        <source>CH3读取</source>
        <translation>Get CH3</translation>
    </message>
    <message>
        <source>CH4读取</source>
        <translation>Get CH4</translation>
    </message>
    <message>
        <source>CH5读取</source>
        <translation>Get CH5</translation>
    </message>
    <message>
        <source>CH6读取</source>
        <translation>Get CH6</translation>
    </message>
    <message>
        <source>CH7读取</source>
        <translation>Get CH7</translation>
    </message>
    <message>
        <source>CH8读取</source>
        <translation>Get CH8</translation>
    </message>
    <message>
        <source>CH9读取</source>
        <translation>Get CH9</translation>
    </message>
    <message>
        <source>CH10读取</source>
        <translation>Get CH10</translation>
    </message>
    <message>
        <source>读取全部</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
</context>
<context>
    <name>CommandExchange</name>
    <message>
        <source>串口未打开!</source>
        <translation>The port is not open!</translation>
    </message>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>异常应答: 异常码 %1 (%2)</source>
        <translation>Exception answer: code %1 (%2)</translation>
    </message>
    <message>
        <source>应答与所发请求不符, 未解码</source>
        <translation>The answer does not fit the request sent; not decoded</translation>
    </message>
    <message>
        <source>应答晚于等待时间或无请求, 未解码</source>
        <translation>The answer came after its wait was over, or nothing was asked; not decoded</translation>
    </message>
</context>
<context>
    <name>ConsoleController</name>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>串口已断开!</source>
        <translation>The port is disconnected!</translation>
    </message>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Trying: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, %3</source>
        <translation>Tried: COM-%1, baud rate = %2, %3</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>answered</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>收到: <byte value="xd"/>
    </source>
        <translation>Received: <byte value="xd"/>
    </translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Search done!</translation>
    </message>
    <message>
        <source>开始记录到 %1</source>
        <translation>Recording to %1</translation>
    </message>
    <message>
        <source>停止记录到 %1: 共 %2 行</source>
        <translation>Stopped recording to %1: %2 rows</translation>
    </message>
</context>
<context>
    <name>ConsoleFields</name>
    <message>
        <source>不支持</source>
        <translation>n/a</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>使能</source>
        <translation>On</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率<byte value="xd"/>
</source>
        <translation>This software does not support 43000 baud<byte value="xd"/>
</translation>
    </message>
</context>
<context>
    <name>ContinuousReading</name>
    <message>
        <source>连续读取开始: 间隔 %1</source>
        <translation>Continuous reading started: every %1</translation>
    </message>
    <message>
        <source>连续读取停止: 间隔 %1</source>
        <translation>Continuous reading stopped: every %1</translation>
    </message>
    <message>
        <source>串口已关闭, 连续读取停止: 间隔 %1</source>
        <translation>Port closed, continuous reading stopped: every %1</translation>
    </message>
    <message>
        <source>串口已断开, 连续读取停止: 间隔 %1</source>
        <translation>Port disconnected, continuous reading stopped: every %1</translation>
    </message>
    <message>
        <source>开始自动查找, 连续读取停止: 间隔 %1</source>
        <translation>Port search started, continuous reading stopped: every %1</translation>
    </message>
    <message>
        <source>窗口关闭, 连续读取停止: 间隔 %1</source>
        <translation>Window closed, continuous reading stopped: every %1</translation>
    </message>
    <message>
        <source>连续读取失败: %1</source>
        <translation>Continuous reading failing: %1</translation>
    </message>
    <message numerus="yes">
        <source>连续读取恢复: 此前 %n 次读取失败</source>
        <translation>
            <numerusform>Continuous reading back: %n reading failed before</numerusform>
            <numerusform>Continuous reading back: %n readings failed before</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>连续读取停止前 %n 次读取失败</source>
        <translation>
            <numerusform>%n reading failed before continuous reading stopped</numerusform>
            <numerusform>%n readings failed before continuous reading stopped</numerusform>
        </translation>
    </message>
    <message>
        <source>间隔 %1 短于一次读取所需的时间: 每次读取完成后立即读取下一次</source>
        <translation>Every %1 is shorter than a reading takes: each reading starts as soon as the last is done</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>应答不完整或校验错误</source>
        <translation>incomplete answer or CRC error</translation>
    </message>
    <message>
        <source>应答与所发请求不符</source>
        <translation>the answer does not fit the request sent</translation>
    </message>
    <message>
        <source>0.5 秒</source>
        <translation>0.5 s</translation>
    </message>
    <message>
        <source>1 秒</source>
        <translation>1 s</translation>
    </message>
    <message>
        <source>2 秒</source>
        <translation>2 s</translation>
    </message>
    <message>
        <source>5 秒</source>
        <translation>5 s</translation>
    </message>
    <message>
        <source>10 秒</source>
        <translation>10 s</translation>
    </message>
    <message>
        <source>30 秒</source>
        <translation>30 s</translation>
    </message>
    <message>
        <source>60 秒</source>
        <translation>60 s</translation>
    </message>
</context>
<context>
    <name>ReadingRecord</name>
    <message>
        <source>无法记录到 %1: %2</source>
        <translation>Cannot record to %1: %2</translation>
    </message>
    <message>
        <source>这是一个文件夹</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>它的第一行不是读数记录的标题行, 读数与它的各列不符; 请另选一个文件</source>
        <translation>its first line is not the header of a record of readings, so the readings would not fit its columns; choose another file</translation>
    </message>
    <message>
        <source>记录已停止: 无法写入 %1: %2
已写入的 %3 行保留在文件中, 连续读取照常进行。</source>
        <translation>Recording stopped: cannot write %1: %2
The %3 rows written stay in the file; continuous reading goes on.</translation>
    </message>
    <message>
        <source>%1 已被移走或删除: 记录在此路径上的文件中继续, 此前写入的 %2 行不在其中</source>
        <translation>%1 was moved or removed: the record goes on in the file at that path, without the %2 rows written before</translation>
    </message>
    <message>
        <source>%1 已被清空: 记录在其中继续, 此前写入的 %2 行不在其中</source>
        <translation>%1 was emptied: the record goes on in it, without the %2 rows written before</translation>
    </message>
</context>
<context>
    <name>ReadingTrend</name>
    <message>
        <source>连续读取</source>
        <translation>Continuous reading</translation>
    </message>
    <message>
        <source>曲线只保留最近 %1 小时的读数, 更早的已删除</source>
        <translation>The trend keeps the last %1 hours of readings; older ones are dropped</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>TQM7205 调试软件 </source>
        <translation>TQM7205 Console </translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 is not supported</translation>
    </message>
    <message>
        <source>不支持1.5位</source>
        <translation>1.5 stop bits are not supported</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>PC端不支持43000 56000</source>
        <translation>The PC side does not support 43000 and 56000</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC side does not support 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>输入类型</source>
        <translation>Input type</translation>
    </message>
    <message>
        <source>偏移值</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>通道使能</source>
        <translation>Channel enable</translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation>Hardware random number</translation>
    </message>
    <message>
        <source>设备温度</source>
        <translation>Device temperature</translation>
    </message>
    <message>
        <source>热电偶的冷端温度</source>
        <translation>Cold-junction temperature of the thermocouple</translation>
    </message>
    <message>
        <source>实时温度</source>
        <translation>Live temperature</translation>
    </message>
    <message>
        <source>TQM7205调试软件</source>
        <translation>TQM7205 Console</translation>
    </message>
    <message>
        <source>通道选择</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>蓝色项都需要先选定通道</source>
        <translation>The blue panels need a channel chosen first</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址</source>
        <translation>Station address of the module to configure</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>连续读取</source>
        <translation>Continuous reading</translation>
    </message>
    <message>
        <source>曲线</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>记录…</source>
        <translation>Record…</translation>
    </message>
    <message>
        <source>记录读数到文件</source>
        <translation>Record the readings to a file</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>连续读取 - 曲线</source>
        <translation>Continuous reading - Trend</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>TQM7205 温度变送模块调试软件 Morvatek </source>
        <translation>TQM7205 temperature transmitter console Morvatek </translation>
    </message>
</context>
</TS>

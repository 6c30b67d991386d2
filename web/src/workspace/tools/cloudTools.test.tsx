import { describe, expect, it, vi } from 'vitest'
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import type { ComponentType } from 'react'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import type { TaskFormField } from '../../shared/commands/types'
import '../../shared/i18n'
import { AngleAdjustTool } from './AngleAdjustTool'
import { ImageEnhanceTool } from './ImageEnhanceTool'
import { ImageTranslateTool } from './ImageTranslateTool'
import { RemoveBackgroundTool } from './RemoveBackgroundTool'
import type { CloudToolProps } from './cloudToolTask'
import { cloudDefinition, freshScreenPerTest, modelField } from './toolTestSupport'

import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

freshScreenPerTest()


interface ToolCase {
  name: string
  Tool: ComponentType<CloudToolProps>
  productType: string
  label: string
  // Fields other than the model, with options.
  extraFields: TaskFormField[]
  // The same fields offering nothing, for the tool's own check.
  emptyExtraFields?: TaskFormField[]
  extraRefusal?: string
  // What the person sets in the row before confirming.
  fill?: () => void
  input: Record<string, unknown>
}

const source = { path: '/shop/p1/Front view.png', frame: { x: 100, y: 80, width: 400, height: 300 } }

const cases: ToolCase[] = [
  {
    name: 'remove background',
    Tool: RemoveBackgroundTool,
    productType: 'cloud.ecom_remove_background',
    label: 'Remove background',
    extraFields: [],
    fill: () => fireEvent.change(screen.getByRole('textbox', { name: 'Keep subject (optional)' }), { target: { value: '  the kettle ' } }),
    input: {
      image: '/shop/p1/Front view.png',
      model_key: 'm2',
      preserve_subject: 'the kettle',
      custom_base_name: 'Front view_bg removed',
      output_dir: '/shop/p1',
    },
  },
  {
    name: 'image enhance',
    Tool: ImageEnhanceTool,
    productType: 'cloud.product_image_enhance',
    label: 'Image enhance',
    extraFields: [],
    input: { image: '/shop/p1/Front view.png', model_key: 'm2', custom_base_name: 'Front view_enhanced', output_dir: '/shop/p1' },
  },
  {
    name: 'angle adjust',
    Tool: AngleAdjustTool,
    productType: 'cloud.ecom_image_angle_adjust',
    label: 'Angle adjust',
    extraFields: [{ key: 'angle_preset', type: 'select', options: ['front', 'left45'], default: 'left45' }],
    emptyExtraFields: [{ key: 'angle_preset', type: 'select', options: [] }],
    extraRefusal: 'Select target angle.',
    input: {
      image: '/shop/p1/Front view.png',
      model_key: 'm2',
      angle_preset: 'left45',
      custom_base_name: 'Front view_angle adjusted',
      output_dir: '/shop/p1',
    },
  },
  {
    name: 'image translate',
    Tool: ImageTranslateTool,
    productType: 'cloud.image_translate',
    label: 'Image translate',
    extraFields: [
      { key: 'source_lang', type: 'select', options: ['zh', 'en'] },
      { key: 'target_lang', type: 'select', options: ['en', 'ja'], default: 'ja' },
    ],
    emptyExtraFields: [
      { key: 'source_lang', type: 'select', options: ['zh'] },
      { key: 'target_lang', type: 'select', options: [] },
    ],
    extraRefusal: 'Select source and target languages.',
    fill: () => fireEvent.click(screen.getByRole('switch', { name: 'Do not translate packaging text' })),
    input: {
      image: '/shop/p1/Front view.png',
      model_key: 'm2',
      source_lang: 'zh',
      target_lang: 'ja',
      ignore_product: false,
      custom_base_name: 'Front view_translated',
      output_dir: '/shop/p1',
    },
  },
]

const confirm = () => fireEvent.click(screen.getByRole('button', { name: /^Confirm/ }))

describe.each(cases)('the $name tool', (tool) => {
  const rules = [
    { productType: tool.productType, modelKey: 'm2', pointsCost: 5 },
    { productType: tool.productType, modelKey: '', pointsCost: 1 },
  ]
  const full = cloudDefinition(tool.productType, [modelField(['m1', 'm2']), ...tool.extraFields])

  function mount(props: Partial<CloudToolProps> = {}) {
    const created: unknown[][] = []
    const onBack = vi.fn()
    const base: CloudToolProps = {
      source,
      product: { productDirPath: '/shop/p1' },
      session: { accessToken: 'tok-1', pointsBalance: 20 },
      definition: full,
      pointsRules: rules,
      onTasksCreated: (...args) => created.push(args),
      onBack,
    }
    const view = render(<tool.Tool {...base} {...props} />)
    const chooseModel = () => fireEvent.change(screen.getByRole('combobox', { name: 'Model' }), { target: { value: 'm2' } })
    return { created, onBack, rerender: (next: Partial<CloudToolProps>) => view.rerender(<tool.Tool {...base} {...next} />), chooseModel }
  }

  it('refuses at the first failing check, in order, and asks readiness only once the folder is known', async () => {
    let ready: unknown = { status: 'missing', message: '' }
    const calls = recordingBridge({ get_product_preparation_status: () => ready, create_task: { id: 'task-9' } })
    const { rerender } = mount({ source: null, session: { accessToken: ' ', pointsBalance: 0 }, definition: null })
    const steps: [Partial<CloudToolProps>, string][] = [
      [{ source: null, session: { accessToken: ' ', pointsBalance: 0 }, definition: null }, 'Select an existing image on the canvas first.'],
      [{ session: { accessToken: ' ', pointsBalance: 0 }, definition: null }, `Please sign in before ${tool.label}.`],
      [{ session: { accessToken: 'tok', pointsBalance: 0 }, definition: null }, `${tool.label} product config not loaded. Please retry.`],
      [
        { session: { accessToken: 'tok', pointsBalance: 0 }, definition: cloudDefinition(tool.productType, [modelField([]), ...tool.extraFields]) },
        `Select a ${tool.label} model.`,
      ],
      ...(tool.extraRefusal
        ? ([
            [
              {
                session: { accessToken: 'tok', pointsBalance: 0 },
                definition: cloudDefinition(tool.productType, [modelField(['m2']), ...(tool.emptyExtraFields ?? [])]),
              },
              tool.extraRefusal,
            ],
          ] as [Partial<CloudToolProps>, string][])
        : []),
      [
        { session: { accessToken: 'tok', pointsBalance: 0 }, product: { productDirPath: '  ' } },
        `Invalid product folder. Cannot save ${tool.label} output.`,
      ],
      [{ session: { accessToken: 'tok', pointsBalance: 0 } }, `${tool.label} product is not ready.`],
    ]
    for (const [props, text] of steps) {
      toasts.calls = []
      rerender(props)
      confirm()
      await waitFor(() => expect(toasts.calls).toEqual([['error', text]]))
    }
    // Only the last step reached the readiness query; nothing was created.
    expect(calls.map((call) => call.command)).toEqual(['get_product_preparation_status'])

    ready = { status: 'ready' }
    toasts.calls = []
    rerender({ session: { accessToken: 'tok', pointsBalance: null } })
    confirm()
    // The default model has the catch-all rule's price.
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Insufficient credits: need 1, balance 0.']]))
    expect(calls.filter((call) => call.command === 'create_task')).toEqual([])
  })

  it('creates one task from its input, hands it to the page and goes back; a double click creates one', async () => {
    const calls = recordingBridge({ get_product_preparation_status: { status: 'ready' }, create_task: { id: 'task-9' } })
    const { created, onBack, chooseModel } = mount({ session: { accessToken: ' tok-1 ', pointsBalance: 5 } })
    chooseModel()
    tool.fill?.()
    expect(screen.getByRole('button', { name: /^Confirm/ }).textContent).toContain('5')
    act(() => {
      confirm()
      confirm()
    })
    await waitFor(() => expect(onBack).toHaveBeenCalledTimes(1))
    const tasks = calls.filter((call) => call.command === 'create_task')
    expect(tasks).toEqual([{ command: 'create_task', args: { payload: { productType: tool.productType, input: tool.input, accessToken: 'tok-1' } } }])
    expect(created).toEqual([['task-9', [{ taskId: 'task-9', typeLabel: tool.label }], source.frame]])
    expect(toasts.calls).toEqual([['success', `${tool.label} task created.`]])
  })

  it('keeps the row open with the native text when creating fails', async () => {
    recordingBridge({ get_product_preparation_status: { status: 'ready' }, create_task: new Rejection('cloud said no') })
    const { created, onBack } = mount()
    confirm()
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'cloud said no']]))
    expect(created).toEqual([])
    expect(onBack).not.toHaveBeenCalled()
    expect((screen.getByRole('button', { name: /^Confirm/ }) as HTMLButtonElement).disabled).toBe(false)
  })
})

describe('the option selects', () => {
  it('show a disabled "No model options" when the definition offers none', () => {
    recordingBridge()
    render(
      <ImageEnhanceTool
        source={source}
        product={{ productDirPath: '/shop/p1' }}
        session={{ accessToken: 'tok' }}
        definition={cloudDefinition('cloud.product_image_enhance', [modelField([])])}
        pointsRules={[]}
        onTasksCreated={() => {}}
        onBack={() => {}}
      />,
    )
    const select = screen.getByRole('combobox', { name: 'Model' }) as HTMLSelectElement
    expect(select.disabled).toBe(true)
    expect(select.textContent).toBe('No model options')
  })
})

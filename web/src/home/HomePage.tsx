import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { useLocation, useNavigate } from 'react-router'
import type { HomePageProps } from '../app/routeProps'
import { retryRuntimeStart } from '../shared/commands/runtime'
import { getTask } from '../shared/commands/tasks'
import type { FormValues, Task } from '../shared/commands/types'
import { translate } from '../shared/i18n'
import {
  dialogPackage,
  dialogProduct,
  effectiveSelectedType,
  listedProducts,
  productsOfCategory,
  resolveActiveCategory,
  toolCategories,
  toolsTitle,
} from './catalogChoices'
import { HomeStartView } from './HomeStartView'
import { PlaceholderView, isPlaceholderView } from './PlaceholderView'
import { Sidebar, type HomeView } from './Sidebar'
import { SignOutDialog } from './SignOutDialog'
import { Topbar } from './Topbar'
import { useAutomationBadge } from './useAutomationBadge'
import { WorkflowAutomationRunner } from './automation/WorkflowAutomationRunner'
import { workflowDefinitionsOf } from './automation/workflowConfig'
import { failureTextOr, useHomeDashboard } from './useHomeDashboard'
import { WorkspaceFolderDialog } from './WorkspaceFolderDialog'
import { isGroupRoot } from './taskDisplay'

// The tools, records and task dialog are chunks of their own, loaded on
// first use.
const ToolsView = lazy(async () => ({ default: (await import('./tools/ToolsView')).ToolsView }))
const TaskDialog = lazy(async () => ({ default: (await import('./tools/TaskDialog')).TaskDialog }))
const TaskRecordsView = lazy(async () => ({ default: (await import('./records/TaskRecordsView')).TaskRecordsView }))
const ProductLibraryView = lazy(async () => ({
  default: (await import('./libraries/ProductLibraryView')).ProductLibraryView,
}))
const AssetLibraryView = lazy(async () => ({ default: (await import('./libraries/AssetLibraryView')).AssetLibraryView }))
const ModelLibraryView = lazy(async () => ({ default: (await import('./libraries/ModelLibraryView')).ModelLibraryView }))
const SceneLibraryView = lazy(async () => ({ default: (await import('./libraries/SceneLibraryView')).SceneLibraryView }))
const InspirationPage = lazy(async () => ({ default: (await import('./inspiration/InspirationPage')).InspirationPage }))
const AutomationView = lazy(async () => ({ default: (await import('./automation/AutomationView')).AutomationView }))

// Views whose content keeps its own header fixed and scrolls below it.
const FIXED_HEADER_VIEWS = new Set([
  'automation',
  'product_library',
  'model_library',
  'scene_library',
  'asset_library',
  'ideas',
  'tools',
  'records',
])

const STALE_CHECK_VIEWS = new Set(['start', 'automation', 'tools'])

interface RouterViewState {
  activeView?: unknown
  activeToolCategoryId?: unknown
}

function viewFromState(state: unknown): { view: string; category: string | undefined } {
  const fields = (state !== null && typeof state === 'object' ? state : {}) as RouterViewState
  const view = typeof fields.activeView === 'string' && fields.activeView !== '' ? fields.activeView : 'start'
  const category = typeof fields.activeToolCategoryId === 'string' ? fields.activeToolCategoryId.trim() : ''
  return { view, category: category === '' ? undefined : category }
}

function NotAvailable() {
  const { t } = useTranslation()
  return (
    <div role="status" className="flex flex-1 items-center justify-center p-8 text-sm text-[var(--muted)]">
      {t('toolsPage.pageNotFound')}
    </div>
  )
}

function Loading() {
  const { t } = useTranslation()
  return <div className="flex flex-1 items-center justify-center p-8 text-sm text-[var(--muted)]">{t('common.loading')}</div>
}

export function HomePage({ session, theme, onSignOut, onPatchSession, onToggleTheme }: HomePageProps) {
  const location = useLocation()
  const navigate = useNavigate()
  const accessToken = session.accessToken
  const signedIn = (accessToken?.trim() ?? '') !== ''
  const dashboard = useHomeDashboard(accessToken, onPatchSession)
  const automationCount = useAutomationBadge(signedIn)
  const workflowDefinitions = useMemo(() => workflowDefinitionsOf(dashboard.products), [dashboard.products])

  const [activeView, setActiveView] = useState<string>(() => viewFromState(location.state).view)
  const [activeToolCategoryId, setActiveToolCategoryId] = useState<string | undefined>(
    () => viewFromState(location.state).category,
  )
  // The router's state names the view to show, e.g. on the way back from a
  // product's workspace; the sidebar changes views without router entries.
  useEffect(() => {
    const { view, category } = viewFromState(location.state)
    setActiveView(view)
    setActiveToolCategoryId(category)
  }, [location.key, location.state])

  const { maybeRefreshProductsIfStale } = dashboard
  useEffect(() => {
    if (STALE_CHECK_VIEWS.has(activeView)) maybeRefreshProductsIfStale()
  }, [activeView, maybeRefreshProductsIfStale])

  // Catalog-derived choices.
  const listed = useMemo(() => listedProducts(dashboard.products), [dashboard.products])
  const refs = dashboard.productCategoryRefs
  const categories = useMemo(() => toolCategories(listed, refs), [listed, refs])
  const resolvedCategory = resolveActiveCategory(categories, activeToolCategoryId)
  useEffect(() => {
    if (resolvedCategory !== activeToolCategoryId) setActiveToolCategoryId(resolvedCategory)
  }, [resolvedCategory, activeToolCategoryId])
  const categoryProducts = useMemo(
    () => productsOfCategory(listed, refs, resolvedCategory),
    [listed, refs, resolvedCategory],
  )

  // The task dialog's state lives here so that it survives view changes.
  const [selectedProductType, setSelectedProductType] = useState<string | undefined>(undefined)
  const [formValues, setFormValues] = useState<FormValues>({})
  const [dialogOpen, setDialogOpen] = useState(false)
  // The dialog's chunk is loaded on first use and then stays, so that it can
  // animate out when closed.
  const [dialogUsed, setDialogUsed] = useState(false)
  const [preparationReloadKey, setPreparationReloadKey] = useState(0)
  const selectedType = effectiveSelectedType(listed, categoryProducts, selectedProductType)
  useEffect(() => {
    if (selectedType !== selectedProductType) setSelectedProductType(selectedType)
  }, [selectedType, selectedProductType])
  const product = dialogProduct(listed, selectedType)
  const productPackage = dialogPackage(dashboard.productPackages, product)

  // The selected task: the recent record when it is one, else fetched; a late
  // answer for an earlier selection is dropped.
  const [selectedTaskId, setSelectedTaskId] = useState<string | null>(null)
  const [fetchedTask, setFetchedTask] = useState<Task | null>(null)
  const [expandGroupId, setExpandGroupId] = useState<string | null>(null)
  const selection = useRef(0)
  const selectTask = useCallback(
    (task: Task | string | null) => {
      const ticket = ++selection.current
      const id = typeof task === 'string' ? task : (task?.id ?? null)
      setSelectedTaskId(id)
      setFetchedTask(typeof task === 'object' ? task : null)
      if (id === null || dashboard.homeTasks.some((recent) => recent.id === id)) return
      getTask(id).then(
        (found) => {
          if (selection.current === ticket) setFetchedTask(found)
        },
        () => undefined,
      )
    },
    [dashboard.homeTasks],
  )
  const selectedTask =
    dashboard.homeTasks.find((task) => task.id === selectedTaskId) ??
    (fetchedTask && fetchedTask.id === selectedTaskId ? fetchedTask : null)

  // A same-style task made in the asset library or the inspiration view is
  // selected, and the dashboard's refresh re-reads the profile, so the
  // credits shown follow what the task cost.
  const sameStyleTaskCreated = (taskId: string) => {
    selectTask(taskId)
    void dashboard.refreshDashboard()
  }

  const openTaskFromTopbar = (task: Task) => {
    selectTask(task)
    setExpandGroupId(isGroupRoot(task) ? task.id : null)
    setActiveView('records')
  }

  // Restarting the local engine from the top bar.
  const [runtimeRetrying, setRuntimeRetrying] = useState(false)
  const { setError, setRuntimeStatus, refreshDashboard } = dashboard
  const retryRuntime = async () => {
    setRuntimeRetrying(true)
    setError(null)
    try {
      setRuntimeStatus(await retryRuntimeStart())
      await refreshDashboard()
      if (dialogOpen) setPreparationReloadKey((key) => key + 1)
    } catch (failure) {
      setError(failureTextOr(failure, translate('task.dialog.runtimeRetryFailed')))
    } finally {
      setRuntimeRetrying(false)
    }
  }

  const openWorkspace = (productId: string) => {
    const viewState: Record<string, string> = { activeView }
    if (activeView === 'tools' && resolvedCategory) viewState.activeToolCategoryId = resolvedCategory
    navigate(`/products/${encodeURIComponent(productId)}/workspace`, {
      state: {
        returnTo: { pathname: location.pathname, search: location.search, hash: location.hash, state: viewState },
      },
    })
  }

  const [folderDialogOpen, setFolderDialogOpen] = useState(false)
  const [signOutOpen, setSignOutOpen] = useState(false)

  const chooseView = (view: HomeView) => setActiveView(view)
  const chooseCategory = (categoryId: string) => {
    setActiveToolCategoryId(categoryId)
    setActiveView('tools')
  }

  const content = () => {
    if (activeView === 'start') {
      return <HomeStartView accessToken={accessToken} onProductCreated={(created) => openWorkspace(created.id)} />
    }
    if (activeView === 'tools') {
      return (
        <ToolsView
          error={dashboard.error}
          refreshing={dashboard.refreshing}
          title={toolsTitle(categories, resolvedCategory)}
          products={categoryProducts}
          onOpenDialog={(productType) => {
            setSelectedProductType(productType)
            setDialogOpen(true)
            setDialogUsed(true)
          }}
          onRefresh={() => void dashboard.refreshProducts()}
        />
      )
    }
    if (activeView === 'records') {
      return (
        <TaskRecordsView
          selectedTask={selectedTask}
          onSelectTask={selectTask}
          refreshDashboard={dashboard.refreshDashboard}
          refreshHomeTasksHeader={dashboard.refreshHomeTasksHeader}
          recordsRefreshKey={dashboard.recordsRefreshKey}
          expandGroupId={expandGroupId}
          onExpandGroupConsumed={() => setExpandGroupId(null)}
        />
      )
    }
    if (activeView === 'model_library') {
      const definition = dashboard.products.find((entry) => entry.productType === 'cloud.model_generate')
      return <ModelLibraryView definition={definition} accessToken={accessToken} />
    }
    if (activeView === 'scene_library') {
      const definition = dashboard.products.find((entry) => entry.productType === 'cloud.scene_generate')
      return <SceneLibraryView definition={definition} accessToken={accessToken} />
    }
    if (activeView === 'product_library') return <ProductLibraryView onOpenProduct={openWorkspace} />
    if (activeView === 'asset_library') {
      return (
        <AssetLibraryView
          accessToken={accessToken ?? ''}
          session={session}
          imageSameStyleDefinition={dashboard.products.find((entry) => entry.productType === 'cloud.image_same_style')}
          videoSameStyleDefinition={dashboard.products.find((entry) => entry.productType === 'cloud.video_same_style')}
          pointsRules={dashboard.pointsRules}
          onTaskCreated={sameStyleTaskCreated}
        />
      )
    }
    if (activeView === 'ideas') {
      return (
        <InspirationPage
          accessToken={accessToken}
          session={session}
          imageSameStyleDefinition={dashboard.products.find((entry) => entry.productType === 'cloud.image_same_style')}
          videoSameStyleDefinition={dashboard.products.find((entry) => entry.productType === 'cloud.video_same_style')}
          pointsRules={dashboard.pointsRules}
          onTaskCreated={sameStyleTaskCreated}
        />
      )
    }
    if (activeView === 'automation') {
      return (
        <AutomationView
          session={session}
          definitions={workflowDefinitions}
          pointsRules={dashboard.pointsRules}
          onOpenWorkspace={openWorkspace}
        />
      )
    }
    if (isPlaceholderView(activeView)) return <PlaceholderView view={activeView} />
    return <NotAvailable />
  }

  return (
    <div className="flex h-screen flex-col bg-[var(--bg)] text-[var(--text)]">
      <Topbar
        session={session}
        theme={theme}
        onToggleTheme={onToggleTheme}
        runtimeStatus={dashboard.runtimeStatus}
        runtimeRetrying={runtimeRetrying}
        onRetryRuntime={() => void retryRuntime()}
        onRuntimeStatusChange={setRuntimeStatus}
        tasks={dashboard.homeTasks}
        taskSummary={dashboard.taskSummary}
        onSelectTask={openTaskFromTopbar}
        onViewAllTasks={() => setActiveView('records')}
        onOpenWorkspaceFolder={() => setFolderDialogOpen(true)}
        onSignOut={() => setSignOutOpen(true)}
      />
      <div className="flex min-h-0 flex-1">
        <Sidebar
          activeView={activeView}
          activeToolCategoryId={resolvedCategory}
          toolCategories={categories}
          automationCount={automationCount}
          onSelectView={chooseView}
          onSelectToolCategory={chooseCategory}
        />
        <main
          data-view={activeView}
          className={`flex min-w-0 flex-1 flex-col ${FIXED_HEADER_VIEWS.has(activeView) ? 'overflow-hidden' : 'overflow-y-auto'}`}
        >
          <Suspense fallback={<Loading />}>{content()}</Suspense>
        </main>
      </div>
      {dialogUsed && (
        <Suspense fallback={null}>
          <TaskDialog
            open={dialogOpen}
            onClose={() => setDialogOpen(false)}
            session={session}
            product={product}
            productPackage={productPackage}
            pointsRules={dashboard.pointsRules}
            formValues={formValues}
            onFormValuesChange={setFormValues}
            runtimeStatus={dashboard.runtimeStatus}
            taskSummary={dashboard.taskSummary}
            preparationReloadKey={preparationReloadKey}
            refreshDashboard={dashboard.refreshDashboard}
            setError={dashboard.setError}
            onTaskCreated={(task) => selectTask(task)}
          />
        </Suspense>
      )}
      <WorkflowAutomationRunner
        accessToken={accessToken}
        enabled={signedIn}
        definitions={workflowDefinitions}
        onCycle={() => void dashboard.refreshHomeTasksHeader()}
      />
      <WorkspaceFolderDialog open={folderDialogOpen} onOpenChange={setFolderDialogOpen} />
      <SignOutDialog open={signOutOpen} onOpenChange={setSignOutOpen} onConfirm={onSignOut} />
    </div>
  )
}
